/*
 * Finds a text by walking the table's lines from the top on each request, with no index and
 * nothing kept between calls. LoadResourceString passes the resource's raw bytes to
 * FindTableString, which compares ids on the undecoded UTF-8 and unescapes and widens just the
 * line that matches. The message box makes two separate lookups, one for each text.
 */
#include "shell/string_table.h"

#include "host/message_box.h"
#include "host/resources.h"
#include "host/text.h"

#include <charconv>

namespace {

std::string Unescape(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case '\\': out += '\\'; break;
        default:
            out += '\\';
            out += text[i];
            break;
        }
    }
    return out;
}

} // namespace

std::u16string FindTableString(std::string_view table, uint32_t id)
{
    while (!table.empty()) {
        const size_t end = table.find('\n');
        std::string_view line = table.substr(0, end);
        // The last line may lack a line feed; the whole rest is then consumed, which also ends the
        // loop.
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        uint32_t lineId = 0;
        const auto [idEnd, error] = std::from_chars(line.data(), line.data() + line.size(), lineId);
        // An id must be followed directly by a blank. A line such as "7" or "7x text" is passed
        // over and the search goes on, so the first well-formed line with the id wins.
        if (error != std::errc() || idEnd == line.data() + line.size() || *idEnd != ' ' || lineId != id)
            continue;
        // Drops the id and one blank; further blanks belong to the text.
        line.remove_prefix(size_t(idEnd - line.data()) + 1);
        return host::Utf8ToUtf16(Unescape(line));
    }
    return {};
}

std::u16string LoadResourceString(uint32_t id)
{
    const std::span<const uint8_t> table = host::FindResource("STRINGTABLE", kStringTableResourceId);
    return FindTableString(std::string_view(reinterpret_cast<const char*>(table.data()), table.size()), id);
}

int MessageBoxFromResources(host::HWND owner, uint32_t textId, uint32_t captionId, uint32_t style)
{
    return host::MessageBox(owner, LoadResourceString(textId), LoadResourceString(captionId), style);
}
