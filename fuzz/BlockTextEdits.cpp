#include "BlockTextEdits.h"

#include <string>

#include "bzip2/BlockWriter.h"

namespace bmr::fuzz {

using bzip2::fields::Block;
using bzip2::fields::Stream;

namespace {

// Longer texts take the plain encoder's sorting too long for a fuzzing run.
constexpr std::size_t LONGEST_TEXT = 20000;

}  // namespace

// The text before the runs of four are expanded, edited at the runs' edges and encoded again.
bool editText(Stream& stream, std::size_t at, Random& random) {
    Block& b = stream.blocks[at];
    std::string text = walkedText(b);
    if (text.empty() || text.size() > LONGEST_TEXT) {
        return false;
    }
    const std::size_t i = below(random, text.size() + 1);
    const char c = below(random, 2) == 0 && i < text.size() ? text[i] : static_cast<char>(random());
    switch (below(random, 6)) {
        case 0: {  // a run of four with a length at its edges
            const auto length = pick<unsigned char>(
                random, {0, 1, 2, 3, 4, 250, 251, 252, 254, 255, static_cast<unsigned char>(random())});
            text.insert(i, std::string(4, c) + static_cast<char>(length));
            break;
        }
        case 1:  // four equal bytes end the block, no length after them
            text.append(4, c);
            break;
        case 2: {  // a length byte changed
            std::vector<std::size_t> lengths;
            for (std::size_t k = 0, run = 0; k + 1 < text.size(); ++k) {
                run = k != 0 && run != 0 && text[k] == text[k - 1] ? run + 1 : 1;
                if (run == 4) {
                    lengths.push_back(++k);
                    run = 0;
                }
            }
            if (lengths.empty()) {
                return false;
            }
            text[lengths[below(random, lengths.size())]] = static_cast<char>(pick<unsigned char>(random, {0, 255}));
            break;
        }
        case 3:
            if (i == text.size()) {
                return false;
            }
            text[i] = static_cast<char>(random());
            break;
        case 4:
            text.erase(i, 1 + below(random, 64));
            break;
        default:
            text.insert(i, text.substr(below(random, text.size()), 1 + below(random, 256)));
    }
    if (text.empty() || text.size() > LONGEST_TEXT) {
        return false;
    }
    bzip2::fields::BlockKnobs knobs;
    knobs.preEncoded = true;
    knobs.randomised = b.randomised;
    Block encoded = bzip2::fields::encodeBlock(text, knobs);
    if (below(random, 4) != 0) {
        retable(encoded, random);
    }
    b = std::move(encoded);
    return true;
}

// Output grown with runs to end just before, at or across a multiple of the pieces a decoder
// is asked to fill (a power of two), so that the block's last bytes, a run cut at its end or
// a run's copies meet the end of the room.
bool editToPieceEnd(Stream& stream, std::size_t at, Random& random) {
    Block& b = stream.blocks[at];
    std::string text = walkedText(b);
    if (text.empty()) {
        return false;
    }
    // A run of four left without its length at the end gets one, or the first byte appended
    // would become it.
    std::size_t run = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        run = run == 4 ? 0 : k != 0 && run != 0 && text[k] == text[k - 1] ? run + 1 : 1;
    }
    if (run == 4) {
        text.push_back('\0');
    }
    const std::size_t out = bzip2::fields::runLengthDecode(text).size();
    // The pieces the target's own decoding loop asks for.
    const std::size_t piece = std::size_t{1} << 18;
    const std::size_t end = (out / piece + 1) * piece;
    const std::size_t target =
        end - std::min(end, pick<std::size_t>(random, {0, 1, 2, 3, 4, 5, 255, 256, 257, below(random, 300)}));
    if (target < out + 4 || target - out > (std::size_t{1} << 20)) {
        return false;
    }
    // Two bytes unlike the text's last, so that nothing appended joins a run already there.
    const char last = text.back();
    const char c = static_cast<char>(last + 1);
    const char e = static_cast<char>(last + 2);
    std::size_t need = target - out;
    for (; need > 4 + 255; need -= 4 + 255) {
        text += std::string(4, c) + '\xff';
    }
    if (need >= 4) {
        text += std::string(4, c) + static_cast<char>(need - 4);
    } else {
        text.append(need, c);
    }
    switch (below(random, 3)) {
        case 0:  // four equal bytes with no length: cut at the end of the block
            text.append(4, e);
            break;
        case 1:  // a run across the piece's end
            text += std::string(4, e) + static_cast<char>(pick<unsigned char>(random, {1, 255}));
            break;
        default:
            break;
    }
    if (text.size() > LONGEST_TEXT) {
        return false;
    }
    bzip2::fields::BlockKnobs knobs;
    knobs.preEncoded = true;
    knobs.randomised = b.randomised;
    b = bzip2::fields::encodeBlock(text, knobs);
    retable(b, random);
    stream.level = 9;
    return true;
}

}  // namespace bmr::fuzz
