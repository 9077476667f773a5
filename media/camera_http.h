// The camera stream's HTTP: the requests it sends, the response head it
// reads, the authentication challenge, the part heads of a
// multipart/x-mixed-replace stream and the end of a JPEG picture. Pure
// functions over bytes, shared by the camera thread and the fuzz targets.
//
// Every parser takes a length and reads nothing past it. Credentials go
// only in answer to a challenge: Digest when it is offered, else Basic when
// the challenge asks for it; values that would change what the request
// says (quotes, control characters, over-long fields) are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CUrl;

inline constexpr uint32_t kCameraPictureBytes = 262144;
inline constexpr uint32_t kCameraChallengeFieldBytes = 511;
inline constexpr uint32_t kCameraBoundaryBytes = 98;

enum class CameraParse { NeedMore, Done, Bad };

// The value after name in a challenge line (exact case), up to the next
// ',' or, without one, to the end of the line less its last character; with
// every leading and trailing '"' removed. Empty when name is absent.
std::string CameraGetAuthField(std::string_view line, std::string_view name);

struct CameraChallenge {
    std::string realm, nonce, qop, algorithm, opaque;
    bool stale = false;
};

struct CameraResponse {
    uint32_t headerLength = 0; // through the first empty line
    int status = 0;
    bool closeAfter401 = false;
    bool digestOffered = false;
    bool basicOffered = false;
    // False when a challenge value is over-long or holds a quote or a
    // control character: such a challenge is not answered.
    bool challengeUsable = true;
    CameraChallenge digest;
    int64_t contentLength = -1;
    bool boundaryFound = false;
    std::string boundary; // "--" and the value, without the line's end
};

// Reads the response head at the start of data. NeedMore until its empty
// line has arrived; Bad when the first line is not an HTTP status line.
CameraParse ParseCameraResponse(const uint8_t* data, size_t length, CameraResponse* out);

struct CameraPartHeader {
    uint32_t headerLength = 0; // the bytes before the picture
    int64_t length = -1;       // from Content-Length or Datalen; -1 none
    bool tooLarge = false;     // a length past kCameraPictureBytes
};

// Reads a part head: an optional empty line, a boundary line, header lines
// and an empty line.
CameraParse ParseCameraPartHeader(const uint8_t* data, size_t length, CameraPartHeader* out);

// Finds the end of a JPEG picture by walking its markers, so that an end
// marker inside a segment (an embedded thumbnail) does not end it. Feed the
// same growing buffer again after NeedMore: the walk resumes where it
// stopped.
class JpegEndScanner {
public:
    enum class Result { NeedMore, Complete, Invalid };
    Result Scan(const uint8_t* data, size_t length, size_t* end);
    void Reset() { *this = JpegEndScanner{}; }

private:
    size_t position_ = 0;
    bool started_ = false;
    bool entropy_ = false;
};

// The first request: no credentials.
bool BuildCameraPlainRequest(const CUrl& url, std::string* out);
// The answer to a Basic challenge, for a URL that carries credentials.
bool BuildCameraBasicRequest(const CUrl& url, std::string* out);
// The answer to a Digest challenge with the given 16-character cnonce.
// False when the user, path or challenge would not fit a header safely.
bool BuildCameraDigestRequest(const CUrl& url, const CameraChallenge& challenge, std::string_view cnonce,
                              std::string* out);
// 16 characters of 0-9 and a-z from the system's random source.
bool MakeCameraCnonce(char out[17]);
