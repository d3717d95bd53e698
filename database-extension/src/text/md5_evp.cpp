/*
 * Computes MD5 through OpenSSL's EVP digest interface. The unchecked form falls back to 16 zero
 * bytes whenever the checked one yields nothing.
 */
#include "text/md5.h"

#include <openssl/evp.h>

std::optional<std::vector<unsigned char>> GetMD5Hash_checked(const std::string& text)
{
    // Registers every digest so that the lookup by name can find MD5.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    const EVP_MD* md = EVP_get_digestbyname("MD5");
    if (md == nullptr)
        return std::nullopt;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr)
        return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The && chain stops at the first failing step, and a digest of any length other than 16 also
    // counts as failure; either way the context is freed.
    const bool ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, text.data(), text.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, digest, &length) == 1 && length == 16;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    return std::vector<unsigned char>(digest, digest + length);
}

std::vector<unsigned char> GetMD5Hash_raw(const std::string& text)
{
    auto digest = GetMD5Hash_checked(text);
    return digest ? *digest : std::vector<unsigned char>(16, 0);
}
