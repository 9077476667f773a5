// The camera stream's parsers on arbitrary bytes: the response head with
// its challenge, the part head and the JPEG end walk (fed in pieces, as the
// stream brings them). Answers built from a parsed challenge never hold a
// line break inside their header lines.
#include "media/camera_http.h"
#include "network/clients/url.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void CheckRequest(const std::string& request)
{
    // Only "\r\n" pairs end lines, and the head ends with the empty line.
    for (size_t i = 0; i < request.size(); ++i) {
        const char c = request[i];
        if (c == '\n' && (i == 0 || request[i - 1] != '\r'))
            std::abort();
        if (c == '\r' && (i + 1 == request.size() || request[i + 1] != '\n'))
            std::abort();
        if (c != '\r' && c != '\n' && static_cast<unsigned char>(c) < 0x20)
            std::abort();
    }
    if (request.size() < 4 || request.compare(request.size() - 4, 4, "\r\n\r\n") != 0)
        std::abort();
    if (request.find("\r\n\r\n") != request.size() - 4)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CameraResponse response;
    if (ParseCameraResponse(data, size, &response) == CameraParse::Done) {
        if (response.headerLength > size || response.boundary.size() >= kCameraBoundaryBytes + 2)
            std::abort();
        if (response.digestOffered && response.challengeUsable) {
            CUrl url("http://user:pass@cam/video.mjpg");
            std::string request;
            if (BuildCameraDigestRequest(url, response.digest, "0123456789abcdef", &request))
                CheckRequest(request);
        }
    }
    CameraPartHeader part;
    if (ParseCameraPartHeader(data, size, &part) == CameraParse::Done) {
        if (part.headerLength > size || (part.length > int64_t(kCameraPictureBytes) && !part.tooLarge))
            std::abort();
    }
    JpegEndScanner whole;
    size_t wholeEnd = 0;
    const JpegEndScanner::Result all = whole.Scan(data, size, &wholeEnd);
    JpegEndScanner pieces;
    size_t end = 0;
    JpegEndScanner::Result result = JpegEndScanner::Result::NeedMore;
    for (size_t fed = 1; fed <= size && result == JpegEndScanner::Result::NeedMore; fed += 1 + fed / 3)
        result = pieces.Scan(data, fed, &end);
    if (result == JpegEndScanner::Result::NeedMore)
        result = pieces.Scan(data, size, &end);
    if (result != all || (all == JpegEndScanner::Result::Complete && (end != wholeEnd || end > size)))
        std::abort();
    return 0;
}
