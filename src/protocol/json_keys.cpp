// SPDX-License-Identifier: MIT
// A small JSON walker that only follows object keys.
#include "protocol/json_keys.h"

#include <set>
#include <vector>

namespace talvex::protocol {

namespace {

class Walker {
public:
    explicit Walker(std::string_view text) : text_(text) {}

    // Walks one value; false when the text is not JSON or a duplicate was found.
    bool value(const std::string &path)
    {
        skipSpace();
        if (at_ >= text_.size())
            return false;
        const char c = text_[at_];
        if (c == '{')
            return object(path);
        if (c == '[')
            return array(path);
        if (c == '"')
            return string().has_value();
        // Numbers and literals: everything up to the next delimiter.
        const std::size_t start = at_;
        while (at_ < text_.size() &&
               std::string_view(",]} \t\r\n").find(text_[at_]) == std::string_view::npos)
            ++at_;
        return at_ > start;
    }

    std::optional<std::string> duplicate;

private:
    bool object(const std::string &path)
    {
        ++at_;
        std::set<std::string> seen;
        skipSpace();
        if (peek('}'))
            return true;
        for (;;) {
            skipSpace();
            const auto key = string();
            if (!key)
                return false;
            const std::string keyPath = path.empty() ? *key : path + '.' + *key;
            if (!seen.insert(*key).second) {
                duplicate = keyPath;
                return false;
            }
            skipSpace();
            if (!peek(':') || !value(keyPath))
                return false;
            skipSpace();
            if (peek('}'))
                return true;
            if (!peek(','))
                return false;
        }
    }

    bool array(const std::string &path)
    {
        ++at_;
        skipSpace();
        if (peek(']'))
            return true;
        for (int index = 0;; ++index) {
            if (!value(path + '[' + std::to_string(index) + ']'))
                return false;
            skipSpace();
            if (peek(']'))
                return true;
            if (!peek(','))
                return false;
        }
    }

    // A string with its escapes kept as written: equal keys are written alike in practice, and
    // "\u0061" against "a" only hides a duplicate, never invents one.
    std::optional<std::string> string()
    {
        if (!peek('"'))
            return std::nullopt;
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"')
                return out;
            out += c;
            if (c == '\\' && at_ < text_.size())
                out += text_[at_++];
        }
        return std::nullopt;
    }

    bool peek(char c)
    {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    void skipSpace()
    {
        while (at_ < text_.size() &&
               std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos)
            ++at_;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<std::string> firstDuplicateKey(std::string_view json)
{
    Walker walker(json);
    walker.value({});
    return walker.duplicate;
}

} // namespace talvex::protocol
