/*
 * Compresses and decompresses whole byte strings in the gzip format through zlib. Each call owns
 * one z_stream from its init to its end and gathers the output chunk by chunk into a string.
 */
#include "text/gzip.h"

#include <zlib.h>

namespace {
constexpr int kGzipWindowBits = 31; // 15 bits of window plus the gzip wrapper
constexpr size_t kDeflateChunk = 16384;
constexpr size_t kInflateChunk = 128;
} // namespace

std::string gz_compress(const std::string& bytes)
{
    z_stream zs{};
    // Window bits of 31 make zlib write a gzip header and trailer rather than a zlib one; 9 is the
    // memory level, the largest zlib takes.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 9, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());

    std::string out;
    char chunk[kDeflateChunk];
    // With Z_FINISH, deflate fills the whole chunk only while more output remains, so a chunk left
    // partly empty means the stream is complete.
    do {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        deflate(&zs, Z_FINISH);
        out.append(chunk, sizeof chunk - zs.avail_out);
    } while (zs.avail_out == 0);
    deflateEnd(&zs);
    return out;
}

std::string gz_decompress(const std::string& stream)
{
    z_stream zs{};
    if (inflateInit2(&zs, kGzipWindowBits) != Z_OK)
        return {};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    zs.avail_in = static_cast<uInt>(stream.size());

    std::string out;
    char chunk[kInflateChunk];
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        // Z_BUF_ERROR is not a failure here: inflate answers it when the input runs out before the
        // stream's end, so a truncated stream keeps what was decoded.
        int rc = inflate(&zs, Z_FINISH);
        if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_NEED_DICT) {
            inflateEnd(&zs);
            return {};
        }
        out.append(chunk, sizeof chunk - zs.avail_out);
        // A chunk left partly empty means inflate has nothing more to give, either at the stream's
        // end or because the input ran out.
        if (rc == Z_STREAM_END || zs.avail_out != 0)
            break;
    }
    inflateEnd(&zs);
    return out;
}
