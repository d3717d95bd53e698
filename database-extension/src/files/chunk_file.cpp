/*
 * Copies a file in 4096-byte blocks into numbered pieces beside it. A new piece is opened at the
 * first read after the last one closed, and a piece is closed once it is within one block of
 * kChunkSize, so no piece exceeds kChunkSize.
 */
#include "files/chunk_file.h"

#include <cstdio>

#include "files/regular_file.h"

namespace {

constexpr size_t kCopyBlock = 4096;

std::string pieceName(const std::string& path, int number)
{
    return path + ".qarnchunk_" + std::to_string(number);
}

// Closes a piece; false when buffered bytes could not be written.
bool closePiece(FILE*& piece)
{
    const bool ok = std::fflush(piece) == 0 && !std::ferror(piece);
    const bool closed = std::fclose(piece) == 0;
    piece = nullptr;
    return ok && closed;
}

} // namespace

int xp_chunkfile_inner(std::string path)
{
    FILE* source = openRegularFile(path, "rb");
    if (source == nullptr)
        return 1;

    int result = 0;
    FILE* piece = nullptr;
    long pieceSize = 0;
    int nextNumber = 0;
    char block[kCopyBlock];
    for (;;) {
        const size_t n = std::fread(block, 1, sizeof block, source);
        if (std::ferror(source)) {
            result = 1;
            break;
        }
        // An empty source still yields one empty piece _0, because the piece is opened before the
        // zero-byte read ends the loop.
        if (piece == nullptr) {
            piece = openRegularFile(pieceName(path, nextNumber++), "wb");
            if (piece == nullptr) {
                result = 2;
                break;
            }
            pieceSize = 0;
        }
        if (std::fwrite(block, 1, n, piece) != n) {
            result = 2;
            break;
        }
        pieceSize += static_cast<long>(n);
        // Example: after 32768 full blocks a piece holds exactly 134217728 bytes, the first
        // multiple of the block size past 134213632, and is closed.
        if (pieceSize > kChunkSize - static_cast<long>(kCopyBlock) && !closePiece(piece)) {
            result = 2;
            break;
        }
        if (std::feof(source))
            break;
    }
    // A failed close only replaces a result of success; an earlier error code stays.
    if (piece != nullptr && !closePiece(piece) && result == 0)
        result = 2;
    std::fclose(source);
    return result;
}
