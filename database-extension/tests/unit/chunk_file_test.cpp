/*
 * Tests xp_chunkfile_inner, which copies a source file into pieces of kChunkSize bytes each, named
 * by the source path plus ".qarnchunk_" and the piece number, and leaves the source as it was.
 * Sparse sources made with ftruncate let the multi-piece cases reach kChunkSize without writing
 * that many bytes. Each test works in its own TempDir. The answer is 0 on success, 1 when the
 * source cannot be read and 2 when a piece cannot be created or written.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include <velto_test/files.h>
#include <velto_test/temp_dir.h>

#include "files/chunk_file.h"

using namespace velto_test;
namespace fs = std::filesystem;

namespace {

// Builds the name the code under test gives piece n, so piece(src, 0) is src + ".qarnchunk_0".
std::string piece(const std::string& path, int n) { return path + ".qarnchunk_" + std::to_string(n); }

// ftruncate extends the new file to size with zero bytes that are never written, so a kChunkSize
// source costs no disk writes; an ASSERT failing here returns from this helper only, not from the
// calling test.
void makeSparse(const std::string& path, off_t size)
{
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

TEST(ChunkFile, ExactPieceSizeEndsWithAnEmptyPiece)
{
    TempDir dir;
    const std::string src = dir.file("exact.bin");
    // With exactly one piece's worth of data, piece 0 is full, a zero-length piece 1 follows it,
    // and there is no piece 2.
    makeSparse(src, kChunkSize);
    EXPECT_EQ(xp_chunkfile_inner(src), 0);
    EXPECT_EQ(fs::file_size(piece(src, 0)), static_cast<uintmax_t>(kChunkSize));
    EXPECT_EQ(fs::file_size(piece(src, 1)), 0u);
    EXPECT_FALSE(fs::exists(piece(src, 2)));
    EXPECT_EQ(fs::file_size(src), static_cast<uintmax_t>(kChunkSize));
}

TEST(ChunkFile, PiecesConcatenateToTheSource)
{
    TempDir dir;
    const std::string src = dir.file("big.bin");
    // Five bytes over one piece: the markers at offset 0 and at kChunkSize show that the split
    // falls exactly on the piece boundary, so piece 1 must hold "tail!" and nothing else.
    makeSparse(src, kChunkSize + 5);
    {
        const int fd = open(src.c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(pwrite(fd, "tail!", 5, kChunkSize), 5);
        close(fd);
    }
    EXPECT_EQ(xp_chunkfile_inner(src), 0);
    EXPECT_EQ(fs::file_size(piece(src, 0)), static_cast<uintmax_t>(kChunkSize));
    EXPECT_EQ(read_file(piece(src, 1)), "tail!");
    EXPECT_FALSE(fs::exists(piece(src, 2)));
    EXPECT_EQ(read_file(piece(src, 0)).substr(0, 4), "head");
}

TEST(ChunkFile, SmallCases)
{
    TempDir dir;
    // Each case names the pieces expected, in order; an empty source still yields one empty piece,
    // and names with % sequences or non-ASCII letters must be kept literally in the piece names.
    const struct {
        const char* name;
        std::string contents;
        std::vector<std::string> pieces;
    } cases[] = {
        {"empty", "", {""}},
        {"small", "hello", {"hello"}},
        {"%s%n literal", "x", {"x"}},
        {"кириллица.txt", "дата", {"дата"}},
    };
    for (const auto& c : cases) {
        const std::string src = dir.file(c.name);
        write_file(src, c.contents);
        EXPECT_EQ(xp_chunkfile_inner(src), 0) << c.name;
        for (size_t i = 0; i < c.pieces.size(); ++i)
            EXPECT_EQ(read_file(piece(src, static_cast<int>(i))), c.pieces[i]) << c.name;
        EXPECT_FALSE(fs::exists(piece(src, static_cast<int>(c.pieces.size())))) << c.name;
        // The source is read back to show that splitting did not alter it.
        EXPECT_EQ(read_file(src), c.contents);
    }
}

TEST(ChunkFile, Failures)
{
    TempDir dir;
    // Missing source: 1 and nothing created.
    EXPECT_EQ(xp_chunkfile_inner(dir.file("missing")), 1);
    // An empty path is refused like a missing file.
    EXPECT_EQ(xp_chunkfile_inner(""), 1);
    // A directory as the source cannot be read.
    fs::create_directory(dir.file("adir"));
    EXPECT_EQ(xp_chunkfile_inner(dir.file("adir")), 1);
    // Only "adir" remains in the directory, so none of the three failures left a piece behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);

    // A directory where piece 0 must go: the piece cannot be created.
    const std::string blocked = dir.file("blocked");
    write_file(blocked, "data");
    // A directory at piece 0's path makes creating that piece fail, which answers 2 rather than 1.
    fs::create_directory(piece(blocked, 0));
    EXPECT_EQ(xp_chunkfile_inner(blocked), 2);

    // Piece 0 leads to a full device: the write fails.
    const std::string full = dir.file("full");
    write_file(full, std::string(10000, 'x'));
    // Piece 0 is a symlink to /dev/full, so it opens but every write to it fails for lack of
    // space; the 10000-byte source makes sure there is something to write.
    fs::create_symlink("/dev/full", piece(full, 0));
    EXPECT_EQ(xp_chunkfile_inner(full), 2);
}

} // namespace
