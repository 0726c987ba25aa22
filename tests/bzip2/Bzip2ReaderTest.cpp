// The sequential reader through the decoder every download uses, at the stream's edges,
// and the parts of the block pipeline that run on one thread.

#include <bzlib.h>
#include <gtest/gtest.h>

#include "Bzip2TestStreams.h"
#include "bzip2/Bzip2Decoder.h"
#include "bzip2/Bzip2Errors.h"

namespace bmr::test {
namespace {

std::string compress(const std::string& data) {
    std::string out(data.size() + data.size() / 100 + 1000, '\0');
    auto length = static_cast<unsigned int>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                       static_cast<unsigned int>(data.size()), 9, 0, 0),
              BZ_OK);
    out.resize(length);
    return out;
}

TEST(Bzip2Decoder, StreamEdges) {
    const std::string content(300000, 'z');
    const std::string stream = compress(content);
    std::string out;
    const auto collect = [&out](std::string_view piece) { out.append(piece); };

    {  // one byte at a time; one piece can expand to far more than it holds
        out.clear();
        Bzip2Decoder d(collect);
        for (char c : stream) {
            d.feed(std::string_view(&c, 1));
        }
        EXPECT_TRUE(d.ended());
        EXPECT_EQ(out, content);
    }
    {  // bytes after the end in the same piece are dropped
        out.clear();
        Bzip2Decoder d(collect);
        d.feed(stream + "trailing");
        EXPECT_EQ(out, content);
        EXPECT_THROW(d.feed("more"), DecompressionError);  // a further piece is an error
    }
    {  // cut short: no error, just less output (the digest catches it)
        out.clear();
        Bzip2Decoder d(collect);
        d.feed(std::string_view(stream).substr(0, stream.size() / 2));
        EXPECT_FALSE(d.ended());
    }
    {
        Bzip2Decoder d(collect);
        EXPECT_THROW(d.feed("<html>404 Not Found</html>"), DecompressionError);
    }
}

}  // namespace
}  // namespace bmr::test
