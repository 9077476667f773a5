// The camera's HTTP pieces on their own: challenge fields and the Digest
// answer (checked against the worked example of RFC 2617), response and
// part heads, and the end of a JPEG found by its markers.
#include "media/camera_http.h"

#include "host/files.h"
#include "network/clients/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(std::string_view text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> TestJpeg()
{
    std::vector<uint8_t> data;
    EXPECT_TRUE(host::ReadWholeFile(std::string(QUARRO_TESTDATA_DIR) + "/jpeg/testorig.jpg", &data));
    return data;
}

// The picture with an APP1 segment after its start that carries a whole
// small JPEG (with its own end marker), as cameras put EXIF thumbnails.
std::vector<uint8_t> WithThumbnail(const std::vector<uint8_t>& jpeg)
{
    std::vector<uint8_t> thumbnail = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x01, 0x02, 0xFF, 0xD9};
    std::vector<uint8_t> body = {'E', 'x', 'i', 'f', 0, 0};
    body.insert(body.end(), thumbnail.begin(), thumbnail.end());
    const size_t length = body.size() + 2;
    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)};
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST(CameraHttp, AuthFieldsAsTheCameraWritesThem)
{
    const std::string line =
        "WWW-Authenticate: Digest realm=\"cam, inc\", nonce=\"abc:123\", qop=\"auth,auth-int\", opaque=\"5ccc\"\r";
    struct Row {
        const char* name;
        const char* value;
    };
    const Row rows[] = {{"realm=", "cam"}, {"nonce=", "abc:123"}, {"qop=", "auth"},
                        {"opaque=", "5ccc"}, {"algorithm=", ""}, {"Realm=", ""}};
    for (const Row& row : rows)
        EXPECT_EQ(CameraGetAuthField(line, row.name), row.value) << row.name;
    EXPECT_EQ(CameraGetAuthField("x: nonce=last\r", "nonce="), "last") << "the line's end is not part of it";
}

TEST(CameraHttp, DigestAnswerMatchesTheRfcExample)
{
    CUrl url("http://Mufasa:Circle Of Life@host.com/dir/index.html");
    ASSERT_EQ(url.valid, 1);
    CameraChallenge challenge;
    challenge.realm = "testrealm@host.com";
    challenge.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    challenge.qop = "auth";
    challenge.opaque = "5ccc069c403ebaf9f0171e9517f40e41";
    std::string request;
    ASSERT_TRUE(BuildCameraDigestRequest(url, challenge, "0a4f113b", &request));
    EXPECT_EQ(request,
              "GET /dir/index.html HTTP/1.0\r\nUser-Agent: Tamsel 1.0\r\nHost: host.com\r\n"
              "Accept: image/jpeg, image/pjpeg\r\n"
              "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", algorithm=MD5, "
              "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
              "qop=\"auth\", nc=00000001, cnonce=\"0a4f113b\"\r\n\r\n");

    // Without qop: response = MD5(HA1:nonce:HA2), and no qop, nc or cnonce.
    challenge.qop.clear();
    challenge.opaque.clear();
    ASSERT_TRUE(BuildCameraDigestRequest(url, challenge, "0a4f113b", &request));
    EXPECT_NE(request.find("response=\"670fd8c2df070c60b045671b8b24ff02\"\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("nc="), std::string::npos);
    EXPECT_EQ(request.find("opaque"), std::string::npos);

    // Fields that would change the header are refused.
    CameraChallenge quoted = challenge;
    quoted.realm = "a\"b";
    EXPECT_FALSE(BuildCameraDigestRequest(url, quoted, "0a4f113b", &request));
    CUrl injected("http://us\"er:x@cam/v");
    EXPECT_FALSE(BuildCameraDigestRequest(injected, challenge, "0a4f113b", &request));
}

TEST(CameraHttp, RequestsCarryCredentialsOnlyWhenAsked)
{
    CUrl url("http://admin:secret@cam:8080/video.mjpg");
    std::string request;
    ASSERT_TRUE(BuildCameraPlainRequest(url, &request));
    EXPECT_EQ(request, "GET /video.mjpg HTTP/1.0\r\nUser-Agent: Tamsel 1.0\r\nHost: cam\r\nConnection: keep-alive\r\n"
                       "Upgrade-Insecure-Requests: 1\r\nAccept: image/jpeg, image/pjpeg\r\n\r\n");
    ASSERT_TRUE(BuildCameraBasicRequest(url, &request));
    EXPECT_NE(request.find("Authorization: Basic YWRtaW46c2VjcmV0\r\n\r\n"), std::string::npos);
    EXPECT_FALSE(BuildCameraBasicRequest(CUrl("http://cam/v"), &request)) << "no credentials to send";

    char first[17], second[17];
    ASSERT_TRUE(MakeCameraCnonce(first));
    ASSERT_TRUE(MakeCameraCnonce(second));
    EXPECT_EQ(std::string(first).size(), 16u);
    EXPECT_EQ(std::string(first).find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_STRNE(first, second);
}

TEST(CameraHttp, ResponseHeads)
{
    struct Row {
        const char* name;
        std::string head;
        CameraParse result;
        int status;
        bool close, digest, basic, usable, stale, boundaryFound;
        std::string boundary;
        int64_t contentLength;
    };
    const std::string longNonce(600, 'n');
    const Row rows[] = {
        {"stream", "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=ffmpeg\r\n\r\n",
         CameraParse::Done, 200, false, false, false, true, false, true, "--ffmpeg", -1},
        {"spaced form", "HTTP/1.1 200 OK\r\ncontent-type: Multipart/X-Mixed-Replace; boundary=--myb\r\n\r\n",
         CameraParse::Done, 200, false, false, false, true, false, true, "--myb", -1},
        {"third form", "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary =b\r\n\r\n",
         CameraParse::Done, 200, false, false, false, true, false, true, "--b", -1},
        {"no multipart", "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n", CameraParse::Done, 200, false,
         false, false, true, false, false, "", -1},
        {"boundary too long",
         "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=" + std::string(97, 'b') + "\r\n\r\n",
         CameraParse::Bad, 200, false, false, false, true, false, false, "", -1},
        {"digest kept alive",
         "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"c\", nonce=\"n1\", qop=\"auth\"\r\n"
         "Content-Length: 12\r\n\r\n",
         CameraParse::Done, 401, false, true, false, true, false, false, "", 12},
        {"stale digest, closing",
         "HTTP/1.0 401 Unauthorized\r\nconnection:close\r\nWWW-Authenticate: Digest realm=\"c\", nonce=\"n2\", "
         "stale=TRUE\r\n\r\n",
         CameraParse::Done, 401, true, true, false, true, true, false, "", -1},
        {"basic only", "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"c\"\r\n\r\n", CameraParse::Done,
         401, false, false, true, true, false, false, "", -1},
        {"control byte in the nonce",
         "HTTP/1.0 401 X\r\nWWW-Authenticate: Digest realm=\"c\", nonce=\"a\x01z\"\r\n\r\n", CameraParse::Done, 401,
         false, true, false, false, false, false, "", -1},
        {"over-long nonce",
         "HTTP/1.0 401 X\r\nWWW-Authenticate: Digest realm=\"c\", nonce=\"" + longNonce + "\"\r\n\r\n",
         CameraParse::Done, 401, false, true, false, false, false, false, "", -1},
        {"not HTTP", "ICY 200 OK\r\n\r\n", CameraParse::Bad, 0, false, false, false, true, false, false, "", -1},
        {"short status", "HTTP/1.0\r\n\r\n", CameraParse::Bad, 0, false, false, false, true, false, false, "", -1},
        {"not yet whole", "HTTP/1.0 200 OK\r\nContent-Ty", CameraParse::NeedMore, 0, false, false, false, true, false,
         false, "", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> bytes = Bytes(row.head + "body");
        CameraResponse response;
        ASSERT_EQ(ParseCameraResponse(bytes.data(), bytes.size(), &response), row.result);
        if (row.result != CameraParse::Done)
            continue;
        EXPECT_EQ(response.headerLength, row.head.size());
        EXPECT_EQ(response.status, row.status);
        EXPECT_EQ(response.closeAfter401, row.close);
        EXPECT_EQ(response.digestOffered, row.digest);
        EXPECT_EQ(response.basicOffered, row.basic);
        EXPECT_EQ(response.challengeUsable, row.usable);
        EXPECT_EQ(response.digest.stale, row.stale);
        EXPECT_EQ(response.boundaryFound, row.boundaryFound);
        EXPECT_EQ(response.boundary, row.boundary);
        EXPECT_EQ(response.contentLength, row.contentLength);
    }
}

TEST(CameraHttp, PartHeads)
{
    struct Row {
        const char* name;
        std::string head;
        CameraParse result;
        int64_t length;
        bool tooLarge;
    };
    const Row rows[] = {
        {"first part", "--ffmpeg\r\nContent-type: image/jpeg\r\nContent-length: 9059\r\n\r\n", CameraParse::Done, 9059,
         false},
        {"later part", "\r\n--ffmpeg\r\nContent-Type: image/jpeg\r\nDATALEN: 120\r\n\r\n", CameraParse::Done, 120,
         false},
        {"no length", "--b\r\nContent-Type: image/jpeg\r\n\r\n", CameraParse::Done, -1, false},
        {"zero length", "--b\r\nContent-Length: 0\r\n\r\n", CameraParse::Done, -1, false},
        {"100 MB", "--b\r\nContent-Length: 104857600\r\n\r\n", CameraParse::Done, 104857600, true},
        {"absurd", "--b\r\nContent-Length: 99999999999999999999999\r\n\r\n", CameraParse::Done, int64_t(1) << 40,
         true},
        {"incomplete", "--b\r\nContent-Length: 5\r\n", CameraParse::NeedMore, -1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> bytes = Bytes(row.head);
        CameraPartHeader part;
        ASSERT_EQ(ParseCameraPartHeader(bytes.data(), bytes.size(), &part), row.result);
        if (row.result != CameraParse::Done)
            continue;
        EXPECT_EQ(part.headerLength, row.head.size());
        EXPECT_EQ(part.length, row.length);
        EXPECT_EQ(part.tooLarge, row.tooLarge);
    }
}

TEST(CameraHttp, JpegEndIsFoundByItsMarkersWhileBytesArrive)
{
    const std::vector<uint8_t> jpeg = WithThumbnail(TestJpeg());
    size_t naive = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xD9) {
            naive = i + 2;
            break;
        }
    }
    ASSERT_LT(naive, jpeg.size()) << "the fixture's first end marker is the thumbnail's";

    std::vector<uint8_t> stream = jpeg;
    const std::string next = "\r\n--b\r\n";
    stream.insert(stream.end(), next.begin(), next.end());
    JpegEndScanner scanner;
    size_t end = 0;
    JpegEndScanner::Result result = JpegEndScanner::Result::NeedMore;
    size_t fed = 1;
    for (; fed <= stream.size(); fed += 97) {
        result = scanner.Scan(stream.data(), fed, &end);
        if (result != JpegEndScanner::Result::NeedMore)
            break;
    }
    if (result == JpegEndScanner::Result::NeedMore)
        result = scanner.Scan(stream.data(), stream.size(), &end);
    ASSERT_EQ(result, JpegEndScanner::Result::Complete);
    EXPECT_EQ(end, jpeg.size());

    const std::vector<uint8_t> notJpeg = Bytes("<html>");
    scanner.Reset();
    EXPECT_EQ(scanner.Scan(notJpeg.data(), notJpeg.size(), &end), JpegEndScanner::Result::Invalid);
    const std::vector<uint8_t> badSegment = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01};
    scanner.Reset();
    EXPECT_EQ(scanner.Scan(badSegment.data(), badSegment.size(), &end), JpegEndScanner::Result::Invalid);
}

} // namespace
