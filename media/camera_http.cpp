/*
 * Builds the GET requests sent to a camera and reads what comes back: the response head, the heads
 * of multipart pictures and the end of a JPEG of unknown length. The parsers work on a buffer that
 * begins at the item to be read and answer NeedMore until enough has arrived, so the caller
 * appends data and calls again. A digest challenge read by ParseCameraResponse supplies the fields
 * for BuildCameraDigestRequest, with a client nonce such as MakeCameraCnonce makes. The head
 * parsers start afresh on each call, while JpegEndScanner remembers its place between calls.
 */
#include "media/camera_http.h"

#include "host/random.h"
#include "network/clients/url.h"
#include "platform/base64.h"
#include "platform/md5.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::string_view kCrlfCrlf = "\r\n\r\n";

// Folds ASCII letters only, so the result doesn't depend on the locale.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != Lower(prefix[i]))
            return false;
    }
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

// The lines of a head, split at '\n'; each keeps its '\r'.
std::vector<std::string_view> Lines(std::string_view head)
{
    // "A\r\n\r\n" gives "A\r" and "\r": a final '\n' adds no further line, and the empty line that
    // ends a head shows up as a lone "\r", which the parsers test for.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < head.size()) {
        const size_t end = head.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(head.substr(start));
            break;
        }
        lines.push_back(head.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The head at the start of data, through its first empty line, as lines;
// false while that line has not arrived.
bool ReadHead(const uint8_t* data, size_t length, std::vector<std::string_view>* lines, uint32_t* headLength)
{
    // The lines are views into data, so they hold only while the caller's buffer is neither moved
    // nor changed.
    const std::string_view text(reinterpret_cast<const char*>(data), length);
    const size_t at = text.find(kCrlfCrlf);
    if (at == std::string_view::npos)
        return false;
    *headLength = uint32_t(at + kCrlfCrlf.size());
    *lines = Lines(text.substr(0, *headLength));
    return true;
}

std::string_view WithoutCr(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// A decimal number after optional blanks; -1 when there is none, and
// saturated far past any picture size.
int64_t ReadLength(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9')
        return -1;
    // Capping after every digit keeps value * 10 within int64_t however many digits arrive.
    // Reading stops at the first other character, so "12ab" gives 12.
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t(1) << 40);
    return value;
}

// Tests a value that is to stand between quotes in a header line: control characters, quotes and
// backslashes would end or alter the quoted text. Empty values and bytes from 0x80 up pass.
bool FieldIsSafe(std::string_view value, size_t limit)
{
    if (value.size() > limit)
        return false;
    for (char c : value) {
        // A plain char may be signed, and bytes from 0x80 up would then compare as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\')
            return false;
    }
    return true;
}

std::string Md5Hex(std::string_view text)
{
    PMessageDigest5 digest;
    digest.Process(text.data(), uint32_t(text.size()));
    char hex[PMessageDigest5::kHexChars];
    digest.CompleteHex(hex);
    return hex;
}

// Leaves the head open: the caller adds any Authorization line and the empty line that ends it.
// HTTP/1.0 closes the connection after a response by default, hence the explicit keep-alive.
std::string RequestHead(const CUrl& url, bool keepAlive)
{
    std::string out = "GET ";
    out += url.path;
    out += " HTTP/1.0\r\nUser-Agent: Tamsel 1.0\r\nHost: ";
    out += url.host;
    out += "\r\n";
    if (keepAlive)
        out += "Connection: keep-alive\r\nUpgrade-Insecure-Requests: 1\r\n";
    out += "Accept: image/jpeg, image/pjpeg\r\n";
    return out;
}

// Expects a line already matched against "www-authenticate:", whose 17 characters it skips. A
// camera may offer both schemes on separate lines, and each sets its own flag; a later digest line
// replaces the fields of an earlier one.
void ReadChallengeLine(std::string_view line, CameraResponse* out)
{
    std::string_view rest = line.substr(17);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    if (StartsWithNoCase(rest, "basic")) {
        out->basicOffered = true;
        return;
    }
    if (!StartsWithNoCase(rest, "digest"))
        return;
    out->digestOffered = true;
    CameraChallenge& c = out->digest;
    // Searches the whole line, with its '\r', because CameraGetAuthField counts on that character
    // when a field comes last. A missing field becomes empty.
    c.realm = CameraGetAuthField(line, "realm=");
    c.nonce = CameraGetAuthField(line, "nonce=");
    c.qop = CameraGetAuthField(line, "qop=");
    c.algorithm = CameraGetAuthField(line, "algorithm=");
    c.opaque = CameraGetAuthField(line, "opaque=");
    c.stale = EqualsNoCase(CameraGetAuthField(line, "stale="), "true");
    out->challengeUsable = FieldIsSafe(c.realm, kCameraChallengeFieldBytes) &&
                           FieldIsSafe(c.nonce, kCameraChallengeFieldBytes) &&
                           FieldIsSafe(c.opaque, kCameraChallengeFieldBytes) &&
                           FieldIsSafe(c.qop, kCameraChallengeFieldBytes) &&
                           FieldIsSafe(c.algorithm, kCameraChallengeFieldBytes);
}

// False only for a boundary that is too long. A line that is no multipart content type passes with
// true and changes nothing.
bool ReadBoundary(std::string_view line, CameraResponse* out)
{
    static constexpr std::string_view kForms[] = {"Content-Type: multipart/x-mixed-replace; boundary=",
                                                  "Content-Type: multipart/x-mixed-replace;boundary=",
                                                  "Content-Type: multipart/x-mixed-replace;boundary ="};
    for (std::string_view form : kForms) {
        if (!StartsWithNoCase(line, form))
            continue;
        // Every form ends in '=', so the search finds that very character and the value starts
        // right after it.
        const size_t equals = line.find('=', form.size() - 1);
        std::string_view value = WithoutCr(line.substr(equals + 1));
        // The limit counts the line's end, as the value is stored with it.
        if (value.size() + 1 >= kCameraBoundaryBytes)
            return false;
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Stored as it appears between parts, with leading dashes: both abc and --abc become
        // --abc, since the header may give it either way.
        out->boundary = value.substr(0, 2) == "--" ? std::string(value) : "--" + std::string(value);
        out->boundaryFound = true;
        return true;
    }
    return true;
}

} // namespace

// Finds name as written, case included, and takes the text up to the next comma, less its quotes.
// From qop="auth,auth-int" this leaves auth, the first choice offered.
std::string CameraGetAuthField(std::string_view line, std::string_view name)
{
    const size_t at = line.find(name);
    if (at == std::string_view::npos)
        return {};
    std::string_view value = line.substr(at + name.size());
    const size_t comma = value.find(',');
    // The last field has no comma after it, so the one character dropped is the line's '\r';
    // nonce="abc"\r gives abc. A line passed without its '\r' would lose a character of its own.
    if (comma != std::string_view::npos)
        value = value.substr(0, comma);
    else if (!value.empty())
        value.remove_suffix(1);
    while (!value.empty() && value.front() == '"')
        value.remove_prefix(1);
    while (!value.empty() && value.back() == '"')
        value.remove_suffix(1);
    return std::string(value);
}

// Clears out on every call, so nothing from an earlier attempt survives, not even on NeedMore. Bad
// means a malformed status line or a boundary that is too long; unknown header lines are passed
// over.
CameraParse ParseCameraResponse(const uint8_t* data, size_t length, CameraResponse* out)
{
    *out = CameraResponse{};
    std::vector<std::string_view> lines;
    if (!ReadHead(data, length, &lines, &out->headerLength))
        return CameraParse::NeedMore;
    const std::string_view status = lines.empty() ? std::string_view() : lines[0];
    if (status.substr(0, 4) != "HTTP" || status.size() < 12)
        return CameraParse::Bad;
    // In "HTTP/1.1 401 Unauthorized" the code stands at positions 9 to 11 and builds up as 4, 40,
    // 401. The length test above keeps these positions in range.
    for (size_t i = 9; i < 12; ++i) {
        if (status[i] < '0' || status[i] > '9')
            return CameraParse::Bad;
        out->status = out->status * 10 + (status[i] - '0');
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line == "\r")
            break;
        // Noted whatever the status is; the caller has to combine it with the code.
        if (StartsWithNoCase(line, "Connection: close") || StartsWithNoCase(line, "Connection:close"))
            out->closeAfter401 = true;
        else if (StartsWithNoCase(line, "www-authenticate:"))
            ReadChallengeLine(line, out);
        else if (StartsWithNoCase(line, "Content-Length:"))
            out->contentLength = ReadLength(WithoutCr(line.substr(15)));
        else if (!ReadBoundary(line, out))
            return CameraParse::Bad;
    }
    return CameraParse::Done;
}

CameraParse ParseCameraPartHeader(const uint8_t* data, size_t length, CameraPartHeader* out)
{
    *out = CameraPartHeader{};
    std::vector<std::string_view> lines;
    if (!ReadHead(data, length, &lines, &out->headerLength))
        return CameraParse::NeedMore;
    // The first line is the boundary and is skipped unchecked. When the line end that follows the
    // previous picture is still in the buffer, it comes first and the boundary second, so two
    // lines are skipped.
    size_t i = 1;
    if (!lines.empty() && lines[0] == "\r")
        i = 2;
    for (; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line == "\r")
            break;
        int64_t value = -1;
        if (StartsWithNoCase(line, "Content-Length: "))
            value = ReadLength(WithoutCr(line.substr(16)));
        else if (StartsWithNoCase(line, "Datalen: "))
            value = ReadLength(WithoutCr(line.substr(9)));
        else
            continue;
        // Zero or an unreadable number counts as no length. If several length lines appear, the
        // last one decides both fields.
        out->length = value > 0 ? value : -1;
        out->tooLarge = value > int64_t(kCameraPictureBytes);
    }
    return CameraParse::Done;
}

// Pass the same picture from its first byte each time, with more data at the end; position_ lets
// the scan resume where it stopped. The end is written only on Complete, and the scanner's state
// isn't cleared then, so it can't simply go on to the next picture.
JpegEndScanner::Result JpegEndScanner::Scan(const uint8_t* data, size_t length, size_t* end)
{
    if (!started_) {
        if (length < 2)
            return Result::NeedMore;
        if (data[0] != 0xFF || data[1] != 0xD8)
            return Result::Invalid;
        started_ = true;
        position_ = 2;
    }
    size_t i = position_;
    for (;;) {
        if (entropy_) {
            // Entropy-coded data: a 0xFF is followed by a stuffed zero, a
            // restart marker or fill bytes; anything else is a marker.
            for (; i + 1 < length; ++i) {
                if (data[i] != 0xFF)
                    continue;
                const uint8_t next = data[i + 1];
                // Both bytes belong to the coded data; together with the loop's own step this
                // skips the pair.
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                    ++i;
                    continue;
                }
                // Moves on by one byte only, because the second 0xFF may itself begin a marker.
                if (next == 0xFF)
                    continue;
                break;
            }
            // The last byte stays unconsumed: it may be a 0xFF whose partner is still to come.
            if (i + 1 >= length) {
                position_ = i;
                return Result::NeedMore;
            }
            entropy_ = false;
        }
        // A marker may be preceded by any number of 0xFF fill bytes; this stops at the last one
        // that has arrived.
        while (i < length && data[i] == 0xFF && i + 1 < length && data[i + 1] == 0xFF)
            ++i;
        if (i + 2 > length) {
            position_ = i;
            return Result::NeedMore;
        }
        if (data[i] != 0xFF)
            return Result::Invalid;
        const uint8_t marker = data[i + 1];
        // The end is one past the marker, which makes it the picture's length in bytes.
        if (marker == 0xD9) {
            *end = i + 2;
            return Result::Complete;
        }
        // Restart markers and 0x01 stand alone, with no length after them.
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            i += 2;
            continue;
        }
        if (marker == 0x00 || marker == 0xD8)
            return Result::Invalid;
        if (i + 4 > length) {
            position_ = i;
            return Result::NeedMore;
        }
        // The length is big-endian and counts its own two bytes but not the marker, so less than 2
        // is impossible. FF E0 00 10 gives 16 and a step of 18. Stepping over whole segments also
        // keeps an end marker inside an embedded thumbnail from ending the picture.
        const size_t segment = size_t(data[i + 2]) << 8 | data[i + 3];
        if (segment < 2)
            return Result::Invalid;
        if (i + 2 + segment > length) {
            // Kept at the marker, so the next call reads the segment's header again.
            position_ = i;
            return Result::NeedMore;
        }
        i += 2 + segment;
        // Coded data follows the scan header without a length. A picture may hold several scans,
        // so the loop can switch back and forth.
        if (marker == 0xDA)
            entropy_ = true;
    }
}

bool BuildCameraPlainRequest(const CUrl& url, std::string* out)
{
    *out = RequestHead(url, true) + "\r\n";
    return true;
}

bool BuildCameraBasicRequest(const CUrl& url, std::string* out)
{
    // Either part alone is enough for a request; with both empty there is nothing to send and the
    // result is false.
    if (!url.user[0] && !url.password[0])
        return false;
    std::string credentials = std::string(url.user) + ":" + url.password;
    std::unique_ptr<char, decltype(&std::free)> encoded(
        Base64Encode(reinterpret_cast<const uint8_t*>(credentials.data()), uint32_t(credentials.size())), &std::free);
    std::fill(credentials.begin(), credentials.end(), '\0');
    if (!encoded)
        return false;
    *out = RequestHead(url, true) + "Authorization: Basic " + encoded.get() + "\r\n\r\n";
    return true;
}

// Refuses values that can't be put between quotes. The password is only hashed, and algorithm and
// qop only select fixed words, so these three aren't tested here. On false, out is unchanged.
bool BuildCameraDigestRequest(const CUrl& url, const CameraChallenge& challenge, std::string_view cnonce,
                              std::string* out)
{
    if (!FieldIsSafe(url.user, CUrl::kUserBytes) || !FieldIsSafe(url.path, std::string_view(url.path).size()) ||
        !FieldIsSafe(challenge.realm, kCameraChallengeFieldBytes) ||
        !FieldIsSafe(challenge.nonce, kCameraChallengeFieldBytes) ||
        !FieldIsSafe(challenge.opaque, kCameraChallengeFieldBytes))
        return false;
    const bool sessionHash = EqualsNoCase(challenge.algorithm, "MD5-sess");
    const bool withQop = !challenge.qop.empty();
    // Any offer other than auth-int is answered with auth. Without an offer this value stays
    // unused, and the older response form without count and cnonce is sent.
    const std::string qop = EqualsNoCase(challenge.qop, "auth-int") ? "auth-int" : "auth";
    std::string a1 = std::string(url.user) + ":" + challenge.realm + ":" + url.password;
    std::string ha1 = Md5Hex(a1);
    std::fill(a1.begin(), a1.end(), '\0');
    // The session variant hashes the first result again with both nonces. The same cnonce must go
    // into the response and the header, or the camera computes a different value.
    if (sessionHash)
        ha1 = Md5Hex(ha1 + ":" + challenge.nonce + ":" + std::string(cnonce));
    // With auth-int the hash also takes in a hash of the body, and a GET sends none.
    const std::string ha2 = qop == "auth-int" ? Md5Hex("GET:" + std::string(url.path) + ":" + Md5Hex(""))
                                              : Md5Hex("GET:" + std::string(url.path));
    const std::string response =
        withQop ? Md5Hex(ha1 + ":" + challenge.nonce + ":00000001:" + std::string(cnonce) + ":" + qop + ":" + ha2)
                : Md5Hex(ha1 + ":" + challenge.nonce + ":" + ha2);
    std::string request = RequestHead(url, false);
    // The uri must be the very text hashed into ha2 and sent in the request line.
    request += "Authorization: Digest username=\"" + std::string(url.user) + "\", realm=\"" + challenge.realm +
               "\", nonce=\"" + challenge.nonce + "\", uri=\"" + url.path + "\", algorithm=";
    request += sessionHash ? "MD5-sess" : "MD5";
    request += ", response=\"" + response + "\"";
    if (!challenge.opaque.empty())
        request += ", opaque=\"" + challenge.opaque + "\"";
    if (withQop)
        request += ", qop=\"" + qop + "\", nc=00000001, cnonce=\"" + std::string(cnonce) + "\"";
    request += "\r\n\r\n";
    *out = std::move(request);
    return true;
}

// Fills out with 16 characters and a closing zero. On false, out may be partly filled and has no
// closing zero, so it must not be read.
bool MakeCameraCnonce(char out[17])
{
    static constexpr char kTable[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    int filled = 0;
    while (filled < 16) {
        uint8_t bytes[32];
        if (!host::RandomBytes(bytes, sizeof bytes))
            return false;
        // 252 = 7 x 36: the bytes above it would favour the first letters.
        for (uint8_t byte : bytes) {
            // Byte 37 gives '1' and byte 251 gives 'z', while 252 to 255 are thrown away. If too
            // many of the 32 are lost, the outer loop draws again.
            if (byte < 252 && filled < 16)
                out[filled++] = kTable[byte % 36];
        }
    }
    out[16] = '\0';
    return true;
}
