// Writes the crafted streams of the bzip2 tests to a directory, for bench/bzip2_bench.sh:
// tiny_blocks.bz2 (100,000 blocks), false_block_magics.bz2 and false_end_magics.bz2
// (2,000 blocks with five false magics each).
// Usage: bzip2_crafted_streams <dir>

#include <cstdio>
#include <fstream>
#include <string>

#include "Bzip2TestStreams.h"

int main(int argc, char** argv) {
    using namespace bmr;
    using namespace bmr::test;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <dir>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const auto write = [&dir](const std::string& name, const std::string& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    };
    write("tiny_blocks.bz2", repeatBlock(compressWith("blimmer", 9), 100000));
    write("false_block_magics.bz2",
          repeatBlock(compressWith(everyValueThen(spelling(BZIP2_BLOCK_MAGIC, 5), 200, 21), 9), 2000));
    write("false_end_magics.bz2",
          repeatBlock(compressWith(everyValueThen(spelling(BZIP2_END_MAGIC, 5), 200, 22), 9), 2000));
    return 0;
}
