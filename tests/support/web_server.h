// Real web servers for tests: lighttpd serving a folder the test fills,
// optionally over HTTPS with a certificate made by openssl, with HTTP
// authentication (Basic or Digest) on a path, with CGI scripts (slow and
// endless bodies), and in front of another server through its proxy
// module; and ffmpeg encoding a test pattern as a Motion-JPEG stream.
//
// Each runs as a child process on a free loopback port, in a private
// temporary folder, and is ended by its process id. Start fails with the
// reason in Error() when the program is missing or does not come up.
#pragma once

#include "tests/support/free_ports.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarro::test {

struct WebServerOptions {
    bool https = false;
    // Authentication on paths below authPath: "basic", "digest" or empty.
    std::string authMethod;
    std::string authPath = "/cam/";
    std::string realm = "camera";
    std::string user = "admin";
    std::string password = "secret";
    // Requests below proxyPath go to 127.0.0.1:proxyPort, streamed.
    std::string proxyPath;
    uint16_t proxyPort = 0;
};

class BackgroundProcess {
public:
    BackgroundProcess();
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    const std::string& Folder() const { return folder_; }
    std::string File(std::string_view name) const;
    void Write(std::string_view name, std::string_view bytes) const;
    std::string Read(std::string_view name) const;
    // Starts command (a shell text) in the folder with its output in log.
    bool Launch(const std::string& command);
    bool Running() const;
    void Stop();
    // Waits until something accepts connections on 127.0.0.1:port.
    bool WaitListening(uint16_t port, uint32_t realTimeoutMs) const;
    std::string Error() const { return error_; }

protected:
    std::string folder_;
    std::string error_;
    int pid_ = 0;
};

class WebServer : public BackgroundProcess {
public:
    ~WebServer();
    bool Start(const WebServerOptions& options = {});
    uint16_t Port() const { return port_; }
    std::string Url(std::string_view path) const;
    // The documents: a file below the server's root.
    void Put(std::string_view path, std::string_view bytes) const;
    void Put(std::string_view path, const std::vector<uint8_t>& bytes) const;
    // The certificate of an HTTPS server, in PEM.
    std::string CertificateFile() const { return File("cert.pem"); }

private:
    uint16_t port_ = 0;
    bool https_ = false;
};

// ffmpeg's test pattern as Motion-JPEG for one client, served at
// http://127.0.0.1:Port()/cam/video.mjpg.
class MjpegEncoder : public BackgroundProcess {
public:
    ~MjpegEncoder();
    bool Start(int width, int height, int rate, std::string_view boundary = "ffmpeg", int quality = 5);
    uint16_t Port() const { return port_; }

private:
    uint16_t port_ = 0;
};

} // namespace quarro::test
