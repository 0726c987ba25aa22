// Streams read as fields and written back: what an encoder made comes back bit for bit, and a
// stream whose blocks stop making sense keeps the rest as it was.

#include <bzlib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "bzip2/BlockFields.h"
#include "Bzip2TestStreams.h"
#include "bzip2/BlockStream.h"
#include "bzip2/BlockWriter.h"

namespace bmr::bzip2::fields {
namespace {

// The view borrows the string's bytes, so a temporary passed here is good only until the end of
// the full expression that made it.
std::span<const unsigned char> bytesOf(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// lbzip2's own stream of data (tools/setup.sh installs it), through a temporary file.
std::string lbzip2(const std::string& data) {
    // mkstemp writes the name it chose over the X's, so this has to be a writable array.
    char name[] = "/tmp/bmr-fields-test-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
    std::string out;
    if (FILE* p = popen(("lbzip2 -n2 -9 -c < " + std::string(name)).c_str(), "r")) {
        char buffer[1 << 16];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) {
            out.append(buffer, n);
        }
        // pclose gives the shell's exit status, so a missing or failing lbzip2 is caught here.
        EXPECT_EQ(pclose(p), 0);
    }
    std::remove(name);
    return out;
}

BlockKnobs knobs(const std::function<void(BlockKnobs&)>& set) {
    BlockKnobs k;
    set(k);
    return k;
}

// About one piece in three is a run of 1 to 300 copies of a byte from 0 to 3; the others are
// random bytes, so long runs and incompressible stretches mix. The same n and seed give the same
// string.
std::string mixed(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s;
    while (s.size() < n) {
        const auto kind = random() % 3;
        const auto length = 1 + random() % 300;
        const auto byte = static_cast<char>(random() % (kind == 0 ? 256 : 4));
        for (std::size_t k = 0; k < length; ++k) {
            s.push_back(kind == 2 ? byte : static_cast<char>(random() % 256));
        }
    }
    s.resize(n);
    return s;
}

TEST(Bzip2BlockFields, WritesBackWhatEncodersMakeBitForBit) {
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"libbz2, one byte", bmr::test::compressWith("a", 9)},
        {"libbz2, two blocks of level 1", bmr::test::compressWith(mixed(150000, 1), 1)},
        {"libbz2, every byte value", bmr::test::compressWith(mixed(20000, 2), 9)},
        {"libbz2, no blocks", bmr::test::compressWith("", 9)},
        {"lbzip2, two blocks", lbzip2(mixed(1200000, 6))},
        {"the plain encoder, randomised", encodeStream(mixed(3000, 3), knobs([](auto& k) { k.randomised = true; }))},
        {"the plain encoder, six tables in turn",
         encodeStream(mixed(3000, 4), knobs([](auto& k) { k.groups = 6, k.cycleSelectors = true; }))},
    };
    for (const auto& [name, stream] : rows) {
        SCOPED_TRACE(name);
        const auto fields = parse(bytesOf(stream));
        ASSERT_TRUE(fields.has_value());
        EXPECT_FALSE(fields->tail.has_value());
        EXPECT_FALSE(fields->combinedCrc.has_value());
        EXPECT_TRUE(write(*fields) == stream);
    }
}

TEST(Bzip2BlockFields, KeepsWhatDoesNotReadAsTheTail) {
    const std::string stream = bmr::test::compressWith(mixed(150000, 5), 1);
    const auto whole = decodeStream(bytesOf(stream), [](const unsigned char*, std::size_t) {});
    ASSERT_EQ(whole.blocks.size(), 2u);
    // The second block's group count made 7, then a stream cut inside its first block.
    std::string damaged = stream;
    const Stream first = *parse(bytesOf(stream));
    // The 121 bits below are 48 + 32 + 1 + 24 + 16. With all 16 ranges in use, the group count
    // starts 121 + 256 = 377 bits into the block.
    const Block& second = first.blocks[1];
    // Magic, CRC, randomised bit, start pointer, ranges, then 16 bits for each range.
    const std::uint64_t groupsBit =
        whole.blocks[1].startBit + 121 + 16 * static_cast<std::uint64_t>(std::popcount(second.ranges));
    // Setting all three bits gives 7 whatever the count was. Bits are numbered from the top of
    // each byte.
    for (std::uint64_t b = groupsBit; b < groupsBit + 3; ++b) {
        damaged[b / 8] = static_cast<char>(damaged[b / 8] | (0x80 >> (b % 8)));
    }
    const auto fields = parse(bytesOf(damaged));
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->blocks.size(), 1u);
    ASSERT_TRUE(fields->tail.has_value());
    // The tail is measured in bits because a block can start inside a byte. It runs from the
    // second block's magic to the last bit of the stream.
    EXPECT_EQ(fields->tail->size(), damaged.size() * 8 - whole.blocks[1].startBit);
    EXPECT_TRUE(write(*fields) == damaged);

    // The cut falls at least eight bits before the first block's end, so no block is complete and
    // parse returns nothing, not even a tail.
    EXPECT_FALSE(parse(bytesOf(stream.substr(0, whole.blocks[0].endBit / 8 - 1))).has_value());
    EXPECT_FALSE(parse(bytesOf("BZh0" + stream.substr(4))).has_value());
}

TEST(Bzip2BlockFields, SelectorsAsGroupsAndBack) {
    Block block;
    // The number of length tables is what bounds the groups a selector can name.
    block.lengths.resize(3);
    const std::vector<std::uint8_t> groups = {0, 2, 2, 1, 0, 1, 2};
    // Each selector is the group's place in a list that moves the group just used to the front.
    // From 0 1 2, group 2 is at place 2 and the list becomes 2 0 1; the next 2 is then at place 0,
    // and group 1 at place 2.
    block.setSelectorGroups(groups);
    EXPECT_EQ(block.selectors, (std::vector<std::uint8_t>{0, 2, 0, 2, 2, 1, 2}));
    EXPECT_EQ(block.selectorGroups(), groups);
    // Three tables give places 0 to 2, so a 3 names no group and reads back as 255.
    block.selectors.push_back(3);
    EXPECT_EQ(block.selectorGroups().back(), 255);
}

}  // namespace
}  // namespace bmr::bzip2::fields
