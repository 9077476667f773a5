/*
 * Starts external programs through the shell and controls them by a pid read back from a file.
 * Both Start methods check that the program is installed, then try up to three times to pick a
 * port, launch, and wait until the port is listening. An attempt that never gets to listening puts
 * the program's log in error_ and stops the process before the next one. The working folder exists
 * from construction and is removed only after Stop, since the program runs and logs there.
 */
#include "tests/support/web_server.h"

#include "host/net.h"
#include "tests/support/openssl_tool.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace quarro::test {

namespace {

bool Exists(const char* program)
{
    // The name goes into the shell text unquoted, so it must be a plain word.
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

BackgroundProcess::BackgroundProcess()
{
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "quarro-server-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
}

BackgroundProcess::~BackgroundProcess()
{
    Stop();
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string BackgroundProcess::File(std::string_view name) const
{
    return (std::filesystem::path(folder_) / name).string();
}

void BackgroundProcess::Write(std::string_view name, std::string_view bytes) const
{
    // The name may include subfolders, such as "root/a/b.png"; they are made as needed. An
    // existing file is replaced.
    const std::filesystem::path path = File(name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string BackgroundProcess::Read(std::string_view name) const
{
    // A file that cannot be opened reads as an empty string, which Launch relies on for a missing
    // pid file.
    std::ifstream file(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The shell puts the command in the background, writes its pid to a file and returns at once.
// Command and watcher have all their streams redirected, so neither holds the test's own output
// open.
bool BackgroundProcess::Launch(const std::string& command)
{
    // A watcher ends the program when the test process goes, also when the
    // test dies without running its destructors.
    const std::string shell = "cd " + QuoteForShell(folder_) + " && { { " + command +
                              " ; } >log 2>&1 </dev/null & child=$!; echo $child >pid; parent=$PPID; "
                              "( while kill -0 $parent 2>/dev/null && kill -0 $child 2>/dev/null; do sleep 0.5; "
                              "done; kill $child 2>/dev/null ) >/dev/null 2>&1 </dev/null & }";
    // A failure here means the shell could not enter the folder or run at all. A program that
    // starts and exits at once still gives 0; Running shows that later.
    if (std::system(shell.c_str()) != 0) {
        error_ = "could not run: " + command;
        return false;
    }
    // An empty or missing pid file becomes 0, which counts as a failed launch.
    pid_ = std::atoi(Read("pid").c_str());
    return pid_ > 0;
}

bool BackgroundProcess::Running() const
{
    // Signal 0 delivers nothing; it only tests whether the process can be signalled.
    return pid_ > 0 && std::system(("kill -0 " + std::to_string(pid_) + " 2>/dev/null").c_str()) == 0;
}

void BackgroundProcess::Stop()
{
    if (pid_ <= 0)
        return;
    // Asks the process to end, polls up to 100 times at 0.05 s, about five seconds, then kills it
    // by force.
    std::system(("kill " + std::to_string(pid_) + " 2>/dev/null; i=0; while kill -0 " + std::to_string(pid_) + " 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; kill -9 " +
                 std::to_string(pid_) + " 2>/dev/null; wait " + std::to_string(pid_) + " 2>/dev/null; true")
                    .c_str());
    // Makes a further Stop return at once; the derived destructors and the base destructor each
    // call it.
    pid_ = 0;
}

bool BackgroundProcess::WaitListening(uint16_t port, uint32_t realTimeoutMs) const
{
    // Measured on the real steady clock, not on the host clock that tests may read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try uses a new socket and makes a real connection, so this does not suit a server
        // that takes a single client.
        const host::NetSocket socket = host::NetCreate(host::NetProtocol::Tcp);
        const bool connected = host::NetConnectWithin(socket, host::NetLoopbackAddress(port), 200) == 0;
        host::NetClose(socket);
        if (connected)
            return true;
        // A process that has ended will not begin to listen, so the wait stops before its
        // deadline.
        if (!Running())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

WebServer::~WebServer()
{
    Stop();
}

std::string WebServer::Url(std::string_view path) const
{
    // The path follows the port directly and so must begin with a slash.
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void WebServer::Put(std::string_view path, std::string_view bytes) const
{
    // Works before Start as well as after it, because the folder is there from construction.
    Write("root/" + std::string(path), bytes);
}

void WebServer::Put(std::string_view path, const std::vector<uint8_t>& bytes) const
{
    // The length is passed along, so zero bytes in the data are kept.
    Put(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool WebServer::Start(const WebServerOptions& options)
{
    if (!Exists("lighttpd")) {
        error_ = "lighttpd is not installed (scripts/setup.sh installs it)";
        return false;
    }
    https_ = options.https;
    // The document root must exist even when the test has put no file there.
    std::filesystem::create_directories(File("root"));
    // The certificate does not depend on the port, so it is made once for all attempts. It names
    // the address in subjectAltName, where clients look for an IP address, and -nodes leaves the
    // key without a passphrase that lighttpd would have to ask for.
    if (https_ && std::system(("cd " + QuoteForShell(folder_) +
                               " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2"
                               " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >openssl.log 2>&1")
                                  .c_str()) != 0) {
        error_ = "openssl could not make the test certificate: " + Read("openssl.log");
        return false;
    }
    // A port found free can be taken by another process before lighttpd binds it, hence the new
    // port on each attempt.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = FreeTcpPort();
        std::string conf;
        conf += "server.document-root = \"" + File("root") + "\"\n";
        conf += "server.port = " + std::to_string(port_) + "\nserver.bind = \"127.0.0.1\"\n";
        conf += "server.errorlog = \"" + File("error.log") + "\"\n";
        conf += "server.modules = (\"mod_redirect\", \"mod_auth\", \"mod_authn_file\", \"mod_proxy\", \"mod_cgi\"";
        conf += https_ ? ", \"mod_openssl\")\n" : ")\n";
        // Passes bodies on as they arrive. With full buffering an endless CGI or proxied stream
        // would never reach the client.
        conf += "server.stream-response-body = 2\n";
        // A .lie file is announced as JPEG whatever it holds, so a test can serve content that
        // contradicts its type.
        conf += "mimetype.assign = (\".png\" => \"image/png\", \".jpg\" => \"image/jpeg\", \".gif\" => \"image/gif\","
                " \".bmp\" => \"image/bmp\", \".lie\" => \"image/jpeg\", \".bin\" => \"application/octet-stream\","
                " \".html\" => \"text/html\")\n";
        conf += "cgi.assign = (\".cgi\" => \"/bin/sh\")\n";
        // For example, /moved/a.png redirects to /a.png.
        conf += "url.redirect = (\"^/moved/(.*)$\" => \"/$1\")\n";
        if (https_)
            conf += "ssl.engine = \"enable\"\nssl.pemfile = \"" + File("cert.pem") + "\"\nssl.privkey = \"" +
                    File("key.pem") + "\"\n";
        // The plain backend reads one user:password line from this file.
        if (!options.authMethod.empty()) {
            Write("users", options.user + ":" + options.password + "\n");
            conf += "auth.backend = \"plain\"\nauth.backend.plain.userfile = \"" + File("users") + "\"\n";
            conf += "auth.require = ( \"" + options.authPath + "\" => ( \"method\" => \"" + options.authMethod +
                    "\", \"realm\" => \"" + options.realm + "\", \"require\" => \"valid-user\" ) )\n";
        }
        if (!options.proxyPath.empty())
            conf += "proxy.server = ( \"" + options.proxyPath + "\" => ( ( \"host\" => \"127.0.0.1\", \"port\" => " +
                    std::to_string(options.proxyPort) + " ) ) )\n";
        Write("lighttpd.conf", conf);
        // exec puts lighttpd in the shell's place, so the recorded pid is the server's own. -D
        // keeps it in the foreground; as a daemon it would run under another pid that Stop does
        // not know.
        if (!Launch("exec lighttpd -D -f lighttpd.conf"))
            return false;
        if (WaitListening(port_, 5000))
            return true;
        // Output from before the error log is opened lands in log, the rest in error.log, so both
        // are reported.
        error_ = "lighttpd did not start: " + Read("log") + Read("error.log");
        Stop();
    }
    return false;
}

MjpegEncoder::~MjpegEncoder()
{
    Stop();
}

bool MjpegEncoder::Start(int width, int height, int rate, std::string_view boundary, int quality)
{
    if (!Exists("ffmpeg")) {
        error_ = "ffmpeg is not installed (scripts/setup.sh installs it)";
        return false;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = FreeTcpPort();
        // -re paces the pattern at the given rate instead of encoding as fast as possible. The
        // boundary is passed both for the content type and for the tag between parts; a client can
        // split the stream only if the two agree.
        const std::string command = "exec ffmpeg -hide_banner -loglevel error -re -f lavfi -i testsrc=size=" +
                                    std::to_string(width) + "x" + std::to_string(height) +
                                    ":rate=" + std::to_string(rate) + " -q:v " + std::to_string(quality) +
                                    " -f mpjpeg -content_type " +
                                    QuoteForShell("multipart/x-mixed-replace;boundary=" + std::string(boundary)) +
                                    " -boundary_tag " + QuoteForShell(boundary) + " -listen 1 http://127.0.0.1:" +
                                    std::to_string(port_) + "/cam/video.mjpg";
        if (!Launch(command))
            return false;
        // ffmpeg listens for one client only: a probe would be that client.
        // Its port is watched without connecting.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline && Running()) {
            // The pipeline's status is grep's, so 0 means that a listening socket on this port was
            // found.
            if (std::system(("ss -Hltn 'sport = :" + std::to_string(port_) + "' | grep -q LISTEN").c_str()) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        error_ = "ffmpeg did not start: " + Read("log");
        Stop();
    }
    return false;
}

} // namespace quarro::test
