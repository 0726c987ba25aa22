#include "common/OutsideJson.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bmr {
namespace {

using Json = nlohmann::ordered_json;

// Builds the document as the library's own parser does, but finds an object's member by
// its name through an index rather than by a search through the members before it: a
// document of n members costs n steps, not n²/2, so that a file or a server with a
// million names cannot hold the launcher for minutes. A repeated name keeps its first
// place and takes its last value, as with the library's parser.
class OrderedDocumentBuilder {
public:
    explicit OrderedDocumentBuilder(Json& root) : root_(root) {}

    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool value) { return put(value) != nullptr; }
    bool number_integer(Json::number_integer_t value) { return put(value) != nullptr; }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value) != nullptr; }
    bool number_float(Json::number_float_t value, const std::string& /*text*/) { return put(value) != nullptr; }
    bool string(std::string& value) { return put(std::move(value)) != nullptr; }
    bool binary(Json::binary_t& value) { return put(std::move(value)) != nullptr; }

    bool start_object(std::size_t /*size*/) {
        frames_.push_back({put(Json::value_t::object), {}});
        return true;
    }
    bool key(std::string& name) {
        Frame& frame = frames_.back();
        auto& members = static_cast<Json::object_t::Container&>(frame.value->get_ref<Json::object_t&>());
        const auto [at, added] = frame.positions.try_emplace(name, members.size());
        if (added) {
            members.emplace_back(name, nullptr);
        }
        member_ = &members[at->second].second;
        return true;
    }
    bool end_object() {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t /*size*/) {
        frames_.push_back({put(Json::value_t::array), {}});
        return true;
    }
    bool end_array() {
        frames_.pop_back();
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& error) {
        error_ = error.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    struct Frame {
        Json* value;
        std::unordered_map<std::string, std::size_t> positions;  // member name -> index
    };

    // Where the value went: the root, the end of the open array, or the member just named.
    // A container's address stays valid while it is open: its parent grows only after it closed.
    template <class Value>
    Json* put(Value&& value) {
        if (frames_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json* open = frames_.back().value;
        if (open->is_array()) {
            auto& elements = open->get_ref<Json::array_t&>();
            elements.emplace_back(std::forward<Value>(value));
            return &elements.back();
        }
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }

    Json& root_;
    std::vector<Frame> frames_;
    Json* member_ = nullptr;
    std::string error_;
};

// The document, or nothing with the parser's error.
std::optional<Json> parse(std::string_view text, std::string& error) {
    if (nestsDeeperThan(text, MAX_JSON_DEPTH)) {
        error = "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
        return std::nullopt;
    }
    Json root;
    OrderedDocumentBuilder builder(root);
    if (!Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true)) {
        error = builder.error().empty() ? std::string("not JSON") : builder.error();
        return std::nullopt;
    }
    return root;
}

}  // namespace

bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;  // the escaped character cannot end the string
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit) {
                return true;
            }
            break;
        case ']':
        case '}':
            if (depth > 0) {
                --depth;
            }
            break;
        default:
            break;
        }
    }
    return false;
}

nlohmann::ordered_json parseOutsideJson(std::string_view text) {
    std::string error;
    auto document = parse(text, error);
    if (!document) {
        throw NotJsonError(error);
    }
    return std::move(*document);
}

nlohmann::ordered_json parseOutsideJsonOrDiscarded(std::string_view text) {
    std::string error;
    auto document = parse(text, error);
    return document ? std::move(*document) : Json(Json::value_t::discarded);
}

}  // namespace bmr
