/*
 * Plays the far side of the tunnel on one thread: Run polls the listeners and connections, OnBytes
 * decrypts what arrives by the connection's stage, Deframe cuts the plain bytes into checked
 * messages, and OnMessage answers them and moves the stage on. The public methods are called from
 * other threads and share Inner with Run, so they take its mutex, and the waits sleep on its
 * condition variable. Port and RelayPort go without the lock because Start settles both before the
 * thread runs. Sends and stage waits concern the connection accepted last.
 */
#include "tests/support/tunnel_peer.h"

#include "host/net.h"
#include "host/thread.h"

#include <mbedtls/aes.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha1.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>

namespace quarro::test {

namespace {

constexpr size_t kRsaBlock = 128;
// PKCS #1 v1.5 padding takes at least 11 bytes of each 128 byte block, which leaves 117 for plain
// bytes.
constexpr size_t kRsaChunk = 117;
constexpr uint8_t kEscape = 0x80, kStart = 0x81, kEnd = 0x82;

// The peer's own RSA over one key block (D or 01 00 01, then N).
class PeerRsa {
public:
    PeerRsa(const std::array<uint8_t, 256>& block, bool isPrivate)
    {
        mbedtls_rsa_init(&rsa_, MBEDTLS_RSA_PKCS_V15, 0);
        mbedtls_entropy_init(&entropy_);
        mbedtls_ctr_drbg_init(&drbg_);
        static const char personal[] = "tunnel peer";
        // The padding of an encrypted block needs random bytes, so without a seeded generator the
        // object is of no use and ok_ stays false.
        ok_ = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_,
                                    reinterpret_cast<const unsigned char*>(personal), sizeof personal - 1) == 0;
        mbedtls_mpi n, d, e;
        mbedtls_mpi_init(&n);
        mbedtls_mpi_init(&d);
        mbedtls_mpi_init(&e);
        // The exponent is set to 65537 for both kinds of block, and D is read just for a private
        // one; mbedtls_rsa_complete derives the remaining values. The first failure ends the chain
        // with ok_ false, after which Encrypt returns no bytes and Decrypt returns nullopt.
        ok_ = ok_ && mbedtls_mpi_read_binary(&n, block.data() + 128, 128) == 0 && mbedtls_mpi_lset(&e, 65537) == 0 &&
              (!isPrivate || mbedtls_mpi_read_binary(&d, block.data(), 128) == 0) &&
              mbedtls_rsa_import(&rsa_, &n, nullptr, nullptr, isPrivate ? &d : nullptr, &e) == 0 &&
              mbedtls_rsa_complete(&rsa_) == 0;
        mbedtls_mpi_free(&n);
        mbedtls_mpi_free(&d);
        mbedtls_mpi_free(&e);
    }
    ~PeerRsa()
    {
        mbedtls_rsa_free(&rsa_);
        mbedtls_ctr_drbg_free(&drbg_);
        mbedtls_entropy_free(&entropy_);
    }
    PeerRsa(const PeerRsa&) = delete;
    PeerRsa& operator=(const PeerRsa&) = delete;

    // Each piece of up to 117 bytes becomes one 128 byte block: 200 plain bytes split into 117 and
    // 83 and come out as 256. A piece that fails drops the whole result, so half a message is
    // never returned.
    Bytes Encrypt(const Bytes& plain)
    {
        Bytes out;
        for (size_t offset = 0; ok_ && offset < plain.size(); offset += kRsaChunk) {
            const size_t piece = std::min(kRsaChunk, plain.size() - offset);
            uint8_t block[kRsaBlock];
            if (mbedtls_rsa_pkcs1_encrypt(&rsa_, mbedtls_ctr_drbg_random, &drbg_, MBEDTLS_RSA_PUBLIC, piece,
                                          plain.data() + offset, block) != 0)
                return {};
            out.insert(out.end(), block, block + kRsaBlock);
        }
        return out;
    }

    // Takes exactly one block of 128 bytes. A message that fills several blocks is joined again by
    // Deframe, which keeps its state from block to block.
    std::optional<Bytes> Decrypt(const uint8_t* block)
    {
        uint8_t plain[kRsaBlock];
        size_t length = 0;
        if (!ok_ || mbedtls_rsa_pkcs1_decrypt(&rsa_, mbedtls_ctr_drbg_random, &drbg_, MBEDTLS_RSA_PRIVATE, &length,
                                              block, plain, sizeof plain) != 0)
            return std::nullopt;
        return Bytes(plain, plain + length);
    }

private:
    mbedtls_rsa_context rsa_;
    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context drbg_;
    bool ok_ = false;
};

// Works in ECB mode, where no block depends on another, so data can be decrypted in place and in
// runs of any number of blocks. Bytes after the last whole 16 stay as they are, so callers that
// encrypt must pad first.
void AesInPlace(const std::array<uint8_t, 16>& key, uint8_t* data, size_t length, bool encrypt)
{
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    if (encrypt)
        mbedtls_aes_setkey_enc(&aes, key.data(), 128);
    else
        mbedtls_aes_setkey_dec(&aes, key.data(), 128);
    for (size_t offset = 0; offset + 16 <= length; offset += 16)
        mbedtls_aes_crypt_ecb(&aes, encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT, data + offset, data + offset);
    mbedtls_aes_free(&aes);
}

// Puts the message between kStart and kEnd, followed by the complement of its byte sum. The
// message 01 02 03 sums to 06 and goes out as 81 01 02 03 F9 82. The checksum is escaped like any
// other byte: for the message 7F it is 80, which gives 81 7F 80 80 82.
Bytes Frame(const Bytes& message)
{
    Bytes out{kStart};
    uint8_t sum = 0;
    auto put = [&out](uint8_t byte) {
        if (byte == kEscape || byte == kStart || byte == kEnd)
            out.push_back(kEscape);
        out.push_back(byte);
    };
    for (uint8_t byte : message) {
        sum = static_cast<uint8_t>(sum + byte);
        put(byte);
    }
    put(static_cast<uint8_t>(~sum));
    out.push_back(kEnd);
    return out;
}

uint16_t ReadU16(const Bytes& bytes, size_t offset)
{
    return static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

Bytes Header(uint8_t type, uint16_t port)
{
    return {type, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
}

// A relay connection begins at Json, any other at Hello. Password is passed through only when a
// digest is set. The stage decides which key decrypts the next bytes and which message types get
// an answer.
enum class Stage { Json, Hello, Connect, Password, Open, Closed };

struct PeerConnection {
    int index = 0;
    bool relay = false;
    host::NetSocket socket = host::kNoSocket;
    Stage stage = Stage::Hello;
    std::string json;
    int jsonDepth = 0;
    bool jsonInString = false, jsonEscape = false;
    // Holds an incomplete cipher block between reads: 128 bytes for RSA before the connection is
    // open, 16 for AES after. gathered goes back to 0 before a full block is processed, so a
    // change of stage never finds old bytes here.
    uint8_t block[kRsaBlock] = {};
    size_t gathered = 0;
    // Framing state outlives a single block or read, because a frame may begin in one and end in
    // another.
    bool inFrame = false, escape = false;
    Bytes frame;
    // Taken from the connect request. At 3 the open connection carries frames in clear, at other
    // values they are encrypted with key.
    uint32_t level = 2;
    std::array<uint8_t, 16> key{};
    // The relay service's connection to its target.
    host::NetSocket target = host::kNoSocket;
};

constexpr uint16_t kRelayPort = 5150;
// Keeps a relayed piece within the 16 bit length of a DATA message: 16384 bytes and the command
// byte make 16385, whereas a full 65536 byte read would not fit.
constexpr size_t kRelayPiece = 16384;

// The system's network error codes that a relay reports in a connect
// indication, from the errors of this system.
uint32_t RelayErrorCode(int error)
{
    switch (error) {
    case ECONNREFUSED: return 10061;
    case ETIMEDOUT: return 10060;
    case EHOSTUNREACH: return 10065;
    case ENETUNREACH: return 10051;
    // An error without a case of its own is reported as a time-out.
    default: return 10060;
    }
}
constexpr uint32_t kRelayHostNotFound = 11001;

} // namespace

const TunnelKeys& SharedTunnelKeys()
{
    // A static local is initialized once even when several threads ask at the same time, so all
    // users in the process get the same pairs. Without keys no test could go on, hence the abort.
    static const TunnelKeys keys = [] {
        TunnelKeys made;
        OpensslTool tool;
        const bool ok = GenerateRsaKeyPair(tool, "hello", &made.hello) &&
                        GenerateRsaKeyPair(tool, "reply", &made.helloReply) &&
                        GenerateRsaKeyPair(tool, "processor", &made.processor) &&
                        GenerateRsaKeyPair(tool, "panel", &made.panel);
        if (!ok)
            std::abort();
        for (size_t i = 0; i < made.salt.size(); ++i)
            made.salt[i] = static_cast<uint8_t>(0xA0 + i);
        return made;
    }();
    return keys;
}

Bytes PeerDataMessage(uint16_t port, const Bytes& payload)
{
    // The length follows the three header bytes, high byte first, so a payload of 300 bytes is
    // announced as 01 2C. It has 16 bits, so a payload should stay within 65535 bytes.
    Bytes message = Header(13, port);
    message.push_back(static_cast<uint8_t>(payload.size() >> 8));
    message.push_back(static_cast<uint8_t>(payload.size()));
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}

// Hashes a followed by b as one run of bytes; with b left out, the digest is that of a alone.
Bytes PeerSha1(const Bytes& a, const Bytes& b)
{
    Bytes digest(20);
    mbedtls_sha1_context sha;
    mbedtls_sha1_init(&sha);
    mbedtls_sha1_starts_ret(&sha);
    mbedtls_sha1_update_ret(&sha, a.data(), a.size());
    mbedtls_sha1_update_ret(&sha, b.data(), b.size());
    mbedtls_sha1_finish_ret(&sha, digest.data());
    mbedtls_sha1_free(&sha);
    return digest;
}

struct TunnelPeer::Inner {
    TunnelPeerScript script;
    const TunnelKeys& keys = SharedTunnelKeys();
    host::NetSocket listener = host::kNoSocket;
    host::NetSocket relayListener = host::kNoSocket;
    uint16_t port = 0, relayPort = 0;
    host::Thread thread;

    // Guards the members below it and the script. Run holds it while it handles input and lets go
    // only while it waits for sockets.
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    // Connections stay here after they close, so an index remains valid and the last entry is the
    // newest connection, open or not.
    std::vector<std::unique_ptr<PeerConnection>> connections;
    std::vector<PeerMessage> messages;
    // Runs parallel to messages: entry i is true once a wait has returned message i. Record must
    // therefore extend both together.
    std::vector<bool> taken;
    std::vector<std::string> jsonHellos;
    Digest password{};
    uint64_t dataReceived = 0;
    int relayTargets = 0;
    std::mt19937 random{std::random_device{}()};

    PeerConnection* Current()
    {
        return connections.empty() ? nullptr : connections.back().get();
    }

    bool Write(PeerConnection& c, const Bytes& bytes)
    {
        if (c.socket == host::kNoSocket)
            return false;
        // A send that takes fewer bytes than given counts as a failure; the rest is not sent
        // again.
        if (!script.byteByByte)
            return host::NetSend(c.socket, bytes.data(), bytes.size()) == static_cast<int>(bytes.size());
        for (uint8_t byte : bytes) {
            if (host::NetSend(c.socket, &byte, 1) != 1)
                return false;
        }
        return true;
    }

    Bytes EncodeRsa(const Bytes& message, const std::array<uint8_t, 256>& publicBlock)
    {
        PeerRsa rsa(publicBlock, false);
        return rsa.Encrypt(Frame(message));
    }

    // Encodes for an open connection by its level and key, so both must be set before this is
    // called.
    Bytes EncodeOpen(PeerConnection& c, const Bytes& message)
    {
        Bytes framed = Frame(message);
        if (c.level == 3)
            return framed;
        // AES needs whole blocks, so the frame is filled up with zeros: 17 bytes become 32. The
        // filling comes after kEnd, where a reader is outside a frame and skips it.
        framed.resize((framed.size() + 15) / 16 * 16, 0);
        AesInPlace(c.key, framed.data(), framed.size(), true);
        return framed;
    }

    // The waiters woken here need the mutex, which Run still holds, so they go on only after the
    // message has been handled and its answer written.
    void Record(PeerConnection& c, const Bytes& message)
    {
        messages.push_back({c.index, c.relay, message});
        taken.push_back(false);
        changed.notify_all();
    }

    void CloseTarget(PeerConnection& c)
    {
        if (c.target == host::kNoSocket)
            return;
        host::NetShutdown(c.target);
        host::NetClose(c.target);
        c.target = host::kNoSocket;
    }

    // Drops the payload when the panel's connection is not open, since there is then no session to
    // carry it.
    void SendRelay(PeerConnection& c, const Bytes& payload)
    {
        if (c.stage == Stage::Open)
            Write(c, EncodeOpen(c, PeerDataMessage(kRelayPort, payload)));
    }

    // The payload is the command byte, the port in two bytes and the host name in the rest. An
    // earlier target is closed first, so a connection has at most one. The connect runs with the
    // mutex held, so callers of the peer wait until it succeeds or gives up.
    void OnRelayConnect(PeerConnection& c, const Bytes& payload)
    {
        CloseTarget(c);
        if (payload.size() < 3)
            return;
        const std::string hostName(payload.begin() + 3, payload.end());
        host::NetAddress address;
        uint32_t code = 0;
        if (!host::NetResolve(hostName.c_str(), &address)) {
            code = kRelayHostNotFound;
        } else {
            address.port = ReadU16(payload, 1);
            c.target = host::NetCreate(host::NetProtocol::Tcp);
            if (host::NetConnectWithin(c.target, address, 2000) != 0) {
                // The error has to be read before CloseTarget, whose socket calls could replace
                // it.
                code = RelayErrorCode(host::NetLastError());
                CloseTarget(c);
            } else {
                ++relayTargets;
                changed.notify_all();
            }
        }
        SendRelay(c, Bytes{1, static_cast<uint8_t>(code)});
    }

    void OnRelayData(PeerConnection& c, const Bytes& m)
    {
        // The declared length decides how much is used: a message shorter than it is ignored, and
        // bytes beyond it are left out. The command is the first payload byte, so a length of zero
        // is ignored as well.
        const size_t declared = ReadU16(m, 3);
        if (m.size() < 5 + declared || declared == 0)
            return;
        const Bytes payload(m.begin() + 5, m.begin() + 5 + declared);
        switch (payload[0]) {
        case 0: OnRelayConnect(c, payload); break;
        case 3: CloseTarget(c); break;
        case 4:
            if (c.target != host::kNoSocket && payload.size() > 1)
                host::NetSend(c.target, payload.data() + 1, payload.size() - 1);
            break;
        default: break;
        }
    }

    // Bytes from the target go to the panel; its close as a close
    // indication.
    void PumpTarget(PeerConnection& c, uint8_t* buffer, size_t size)
    {
        const int count = host::NetRecv(c.target, buffer, std::min(size, kRelayPiece));
        // The end of the target's stream and a read error are treated alike: the target is closed
        // and the panel is told with the single byte 3.
        if (count <= 0) {
            CloseTarget(c);
            SendRelay(c, Bytes{3});
            return;
        }
        Bytes payload{4};
        payload.insert(payload.end(), buffer, buffer + count);
        SendRelay(c, payload);
    }

    // Closes the relay target too, without an indication to the panel. A connection that has
    // already ended is left alone, so repeated calls do no harm.
    void Close(PeerConnection& c, bool reset)
    {
        CloseTarget(c);
        if (c.socket == host::kNoSocket)
            return;
        // A linger time of zero makes the close send a reset and throw away unsent data; otherwise
        // the shutdown ends the stream in the normal way.
        if (reset)
            host::NetSetOption(c.socket, host::NetOption::LingerSeconds, 0);
        else
            host::NetShutdown(c.socket);
        host::NetClose(c.socket);
        c.socket = host::kNoSocket;
        c.stage = Stage::Closed;
        changed.notify_all();
    }

    // Sends the status and a fresh session key under the panel's public key. With a status other
    // than zero the key is sent but not kept, and the stage does not change, so the panel can try
    // again on the same connection.
    void SendConnectResp(PeerConnection& c, uint16_t messagePort)
    {
        Bytes message = Header(7, messagePort);
        message.push_back(script.connectStatus);
        std::array<uint8_t, 16> key{};
        for (uint8_t& byte : key)
            byte = static_cast<uint8_t>(random());
        message.insert(message.end(), key.begin(), key.end());
        Bytes out = EncodeRsa(message, keys.panel.publicBlock);
        if (script.connectStatus == 0) {
            // The key must be in place before EncodeOpen encrypts the extra data with it. That
            // data is appended to the RSA block, so a single Write carries the switch from RSA to
            // the session's encoding.
            c.key = key;
            c.stage = Stage::Open;
            if (!script.dataWithConnectResp.empty()) {
                const Bytes data = EncodeOpen(c, PeerDataMessage(messagePort, script.dataWithConnectResp));
                out.insert(out.end(), data.begin(), data.end());
            }
        }
        Write(c, out);
        changed.notify_all();
    }

    void OnConnect(PeerConnection& c, const Bytes& m)
    {
        const Bytes expected = PeerSha1(Bytes(keys.panel.publicBlock.begin(), keys.panel.publicBlock.end()));
        // The request needs 25 bytes: three of header, the level at 3, one more byte, and from 5
        // the 20 byte SHA-1 of the panel's public block. A digest of another key closes the
        // connection without an answer.
        if (m.size() < 25 || !std::equal(expected.begin(), expected.end(), m.begin() + 5)) {
            Close(c, false);
            return;
        }
        c.level = m[3];
        if (password == Digest{}) {
            SendConnectResp(c, ReadU16(m, 1));
            return;
        }
        // The answer must wait for the digest. The port of the request is repeated in each reply.
        c.stage = Stage::Password;
        Bytes request = Header(8, ReadU16(m, 1));
        request.push_back(0);
        Write(c, EncodeRsa(request, keys.panel.publicBlock));
    }

    void OnPasswordResp(PeerConnection& c, const Bytes& m)
    {
        if (m.size() >= 23 && std::equal(password.begin(), password.end(), m.begin() + 3)) {
            SendConnectResp(c, ReadU16(m, 1));
            return;
        }
        // A wrong or short digest is answered with status 1 while the stage stays at Password, so
        // another try is accepted.
        Bytes status = Header(10, ReadU16(m, 1));
        status.push_back(1);
        Write(c, EncodeRsa(status, keys.panel.publicBlock));
    }

    void OnOpenMessage(PeerConnection& c, const Bytes& m)
    {
        // A password change holds the old digest at 3 and the new one at 23, which makes 43 bytes.
        // The new digest replaces the stored one only if the old one matches, and then applies to
        // later connections too.
        if (m[0] == 11 && m.size() >= 43) {
            const bool matches = std::equal(password.begin(), password.end(), m.begin() + 3);
            if (matches)
                std::copy(m.begin() + 23, m.begin() + 43, password.begin());
            Bytes reply = Header(12, ReadU16(m, 1));
            reply.push_back(matches ? 0 : 1);
            // This reply is encrypted with the session key at every level, unlike those from
            // EncodeOpen, which go in clear at level 3.
            Bytes framed = Frame(reply);
            framed.resize((framed.size() + 15) / 16 * 16, 0);
            AesInPlace(c.key, framed.data(), framed.size(), true);
            Write(c, framed);
        } else if (m[0] == 18 && m.size() >= 7) {
            Bytes reply = Header(19, ReadU16(m, 1));
            reply.insert(reply.end(), m.begin() + 3, m.begin() + 7);
            Write(c, EncodeOpen(c, reply));
        }
    }

    void OnMessage(PeerConnection& c, const Bytes& m)
    {
        // Type and port take three bytes, and the handlers read the port without checking the size
        // again.
        if (m.size() < 3)
            return;
        // Relay traffic is handled first and returns, so it is neither counted in dataReceived nor
        // recorded.
        if (m[0] == 13 && c.stage == Stage::Open && script.relayTcp && m.size() >= 5 && ReadU16(m, 1) == kRelayPort) {
            OnRelayData(c, m);
            return;
        }
        if (m[0] == 13 && c.stage == Stage::Open) {
            ++dataReceived;
            // Counted data must still wake WaitDataReceived, as Record is skipped here.
            if (!script.recordData) {
                changed.notify_all();
                return;
            }
        }
        Record(c, m);
        switch (c.stage) {
        case Stage::Hello:
            // Without an answer the stage stays at Hello, so a hello that comes after SetScript
            // has turned answers on is still accepted.
            if (m[0] == 0 && script.answerHello) {
                Bytes reply = Header(1, ReadU16(m, 1));
                reply.push_back(0);
                Write(c, EncodeRsa(reply, keys.helloReply.publicBlock));
                c.stage = Stage::Connect;
            }
            break;
        case Stage::Connect:
            if (m[0] == 6)
                OnConnect(c, m);
            break;
        case Stage::Password:
            if (m[0] == 9)
                OnPasswordResp(c, m);
            break;
        case Stage::Open:
            OnOpenMessage(c, m);
            break;
        default:
            break;
        }
    }

    // Undoes what Frame did, over any split of the bytes. Bytes outside a frame are skipped, a new
    // kStart drops an unfinished frame, and a frame whose checksum is wrong is dropped without a
    // sign.
    void Deframe(PeerConnection& c, const uint8_t* plain, size_t length)
    {
        auto special = [](uint8_t byte) { return byte == kEscape || byte == kStart || byte == kEnd; };
        for (size_t i = 0; i < length; ++i) {
            // Ordinary bytes are copied in one run up to the next special one, which the code
            // below then handles. With an escape pending this is skipped, because the next byte is
            // data whatever its value.
            if (c.inFrame && !c.escape) {
                const uint8_t* run = std::find_if(plain + i, plain + length, special);
                c.frame.insert(c.frame.end(), plain + i, run);
                i = static_cast<size_t>(run - plain);
                if (i == length)
                    return;
            }
            const uint8_t byte = plain[i];
            if (c.escape) {
                c.escape = false;
                if (c.inFrame)
                    c.frame.push_back(byte);
            } else if (byte == kEscape) {
                c.escape = true;
            } else if (byte == kStart) {
                c.inFrame = true;
                c.frame.clear();
            } else if (byte == kEnd) {
                if (c.inFrame && !c.frame.empty()) {
                    uint8_t sum = 0;
                    // The last byte is the checksum and stays out of the sum: for 01 02 03 F9 the
                    // sum is 06, whose complement F9 matches.
                    for (size_t k = 0; k + 1 < c.frame.size(); ++k)
                        sum = static_cast<uint8_t>(sum + c.frame[k]);
                    if (static_cast<uint8_t>(~sum) == c.frame.back())
                        OnMessage(c, Bytes(c.frame.begin(), c.frame.end() - 1));
                }
                c.inFrame = false;
                c.frame.clear();
            }
            // OnMessage may have closed the connection, and the bytes that follow must then not be
            // handled.
            if (c.socket == host::kNoSocket)
                return;
        }
    }

    // The JSON hello ends at the brace that closes its first one.
    size_t TakeJson(PeerConnection& c, const uint8_t* data, size_t length)
    {
        for (size_t i = 0; i < length; ++i) {
            const char ch = static_cast<char>(data[i]);
            c.json.push_back(ch);
            // Braces inside a string do not count, and an escaped quote does not end the string.
            // In {"a":"}"} only the last brace closes the object.
            if (c.jsonInString) {
                if (c.jsonEscape)
                    c.jsonEscape = false;
                else if (ch == '\\')
                    c.jsonEscape = true;
                else if (ch == '"')
                    c.jsonInString = false;
            } else if (ch == '"') {
                c.jsonInString = true;
            } else if (ch == '{') {
                ++c.jsonDepth;
            } else if (ch == '}' && --c.jsonDepth == 0) {
                jsonHellos.push_back(c.json);
                c.stage = Stage::Hello;
                changed.notify_all();
                // Returns how many bytes belong to the JSON, so that OnBytes treats the rest of
                // the same read as the encrypted hello.
                return i + 1;
            }
        }
        return length;
    }

    void OnBytes(PeerConnection& c, uint8_t* data, size_t length)
    {
        size_t i = 0;
        if (c.stage == Stage::Json)
            i = TakeJson(c, data, length);
        // The stage is looked at again for each block, since a message completed in one block can
        // change how the next must be decrypted.
        while (i < length && c.socket != host::kNoSocket) {
            if (c.stage == Stage::Open && c.level == 3) {
                Deframe(c, data + i, length - i);
                return;
            }
            // Whole AES blocks in one run, decrypted where they lie.
            if (c.stage == Stage::Open && c.gathered == 0 && length - i >= 16) {
                const size_t run = (length - i) / 16 * 16;
                AesInPlace(c.key, data + i, run, false);
                Deframe(c, data + i, run);
                i += run;
                continue;
            }
            const size_t blockSize = c.stage == Stage::Open ? 16 : kRsaBlock;
            // Fills the block across reads. On an open connection, 40 bytes give a run of 32 and
            // leave 8 here; the next read first adds the missing 8 and then returns to whole runs.
            const size_t take = std::min(blockSize - c.gathered, length - i);
            std::memcpy(c.block + c.gathered, data + i, take);
            c.gathered += take;
            i += take;
            if (c.gathered < blockSize)
                continue;
            c.gathered = 0;
            if (c.stage == Stage::Open) {
                AesInPlace(c.key, c.block, 16, false);
                Deframe(c, c.block, 16);
                continue;
            }
            // The hello has a key pair of its own; connect and password messages use the
            // processor's. A block that does not decrypt is dropped and reading continues with the
            // next.
            const auto& block = c.stage == Stage::Hello ? keys.hello.privateBlock : keys.processor.privateBlock;
            PeerRsa rsa(block, true);
            if (auto plain = rsa.Decrypt(c.block))
                Deframe(c, plain->data(), plain->size());
        }
    }

    void Accept(host::NetSocket from, bool relay)
    {
        const host::NetSocket socket = host::NetAccept(from, nullptr);
        if (socket == host::kNoSocket)
            return;
        // Turns off Nagle's algorithm, which could otherwise hold back and join the small writes
        // of byteByByte.
        host::NetSetOption(socket, host::NetOption::TcpNoDelay, 1);
        auto c = std::make_unique<PeerConnection>();
        c->index = static_cast<int>(connections.size());
        c->relay = relay;
        c->socket = socket;
        c->stage = relay ? Stage::Json : Stage::Hello;
        connections.push_back(std::move(c));
        changed.notify_all();
    }

    void Run()
    {
        // One buffer serves all sockets, which works because each read is fully handled before the
        // next. OnBytes also decrypts inside it.
        std::vector<uint8_t> buffer(65536);
        std::unique_lock lock(mutex);
        while (!stopping) {
            // The list is built anew each round, as connections may have been accepted or closed
            // since the last one.
            std::vector<host::NetSocket> sockets{listener};
            if (relayListener != host::kNoSocket)
                sockets.push_back(relayListener);
            for (const auto& c : connections) {
                if (c->socket != host::kNoSocket)
                    sockets.push_back(c->socket);
                if (c->target != host::kNoSocket)
                    sockets.push_back(c->target);
            }
            // std::vector<bool> packs its values into bits and cannot be viewed as a span of bool,
            // so a plain array is used. The trailing parentheses set it to false.
            std::unique_ptr<bool[]> readable(new bool[sockets.size()]());
            // Other threads can send, close or stop during the wait. The wait has a limit, so the
            // loop comes back to see stopping even when no bytes arrive.
            lock.unlock();
            const int ready =
                host::NetWaitReadable(sockets, std::span<bool>(readable.get(), sockets.size()), 20);
            lock.lock();
            if (ready <= 0)
                continue;
            for (size_t k = 0; k < sockets.size(); ++k) {
                if (!readable[k])
                    continue;
                if (sockets[k] == listener || sockets[k] == relayListener) {
                    Accept(sockets[k], sockets[k] == relayListener);
                    continue;
                }
                for (const auto& c : connections) {
                    if (c->target != host::kNoSocket && c->target == sockets[k]) {
                        PumpTarget(*c, buffer.data(), buffer.size());
                        continue;
                    }
                    if (c->socket != sockets[k])
                        continue;
                    const int count = host::NetRecv(c->socket, buffer.data(), buffer.size());
                    if (count <= 0)
                        Close(*c, false);
                    else
                        OnBytes(*c, buffer.data(), static_cast<size_t>(count));
                }
            }
        }
    }
};

namespace {

// Binds to the given address and writes the real port back, so a port of 0 comes out as the one
// the system chose.
host::NetSocket Listen(const uint8_t ip[4], uint16_t* port)
{
    const host::NetSocket socket = host::NetCreate(host::NetProtocol::Tcp);
    host::NetAddress address = host::NetLoopbackAddress(*port);
    std::memcpy(address.ip, ip, 4);
    if (socket == host::kNoSocket || host::NetBind(socket, address) != 0 || host::NetListen(socket, 16) != 0 ||
        host::NetGetLocalAddress(socket, &address) != 0) {
        host::NetClose(socket);
        return host::kNoSocket;
    }
    *port = address.port;
    return socket;
}

} // namespace

TunnelPeer::TunnelPeer() : inner_(std::make_unique<Inner>()) {}

TunnelPeer::~TunnelPeer()
{
    Stop();
}

bool TunnelPeer::Start(const TunnelPeerScript& script)
{
    Inner& in = *inner_;
    // No lock is needed here, since the thread that shares these members starts only at the end.
    in.script = script;
    in.password = script.password;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    in.port = 0;
    in.listener = Listen(loopback, &in.port);
    if (in.listener == host::kNoSocket)
        return false;
    in.relayPort = script.relayPort;
    // If this fails, the first listener is still open; Stop or the destructor closes it.
    if (script.relay && (in.relayListener = Listen(script.relayIp, &in.relayPort)) == host::kNoSocket)
        return false;
    return in.thread.Start([&in] {
        in.Run();
        return 0u;
    }, "TunnelPeer");
}

void TunnelPeer::Stop()
{
    Inner& in = *inner_;
    {
        std::lock_guard lock(in.mutex);
        // The flag is not cleared again, so a peer object is good for one Start.
        in.stopping = true;
    }
    // The join must happen without the mutex, because Run needs it to see the flag and leave.
    // After that no other thread of the peer touches the sockets, and they can be closed.
    if (in.thread.IsStarted())
        in.thread.Join();
    std::lock_guard lock(in.mutex);
    for (const auto& c : in.connections)
        in.Close(*c, false);
    for (host::NetSocket* socket : {&in.listener, &in.relayListener}) {
        if (*socket != host::kNoSocket)
            host::NetClose(*socket);
        *socket = host::kNoSocket;
    }
}

uint16_t TunnelPeer::Port() const
{
    return inner_->port;
}

uint16_t TunnelPeer::RelayPort() const
{
    return inner_->relayPort;
}

// Also affects connections already under way, from their next message or write. It sets the
// password back to the script's, even after a password change. The listeners were set up by Start
// and stay as they are.
void TunnelPeer::SetScript(const TunnelPeerScript& script)
{
    std::lock_guard lock(inner_->mutex);
    inner_->script = script;
    inner_->password = script.password;
}

int TunnelPeer::ConnectionsAccepted() const
{
    std::lock_guard lock(inner_->mutex);
    return static_cast<int>(inner_->connections.size());
}

int TunnelPeer::RelayTargetsConnected() const
{
    std::lock_guard lock(inner_->mutex);
    return inner_->relayTargets;
}

uint64_t TunnelPeer::DataReceived() const
{
    std::lock_guard lock(inner_->mutex);
    return inner_->dataReceived;
}

// Counts from the peer's creation and not from this call, so to wait for ten more messages, add
// ten to DataReceived.
bool TunnelPeer::WaitDataReceived(uint64_t count, uint32_t realTimeoutMs)
{
    Inner& in = *inner_;
    std::unique_lock lock(in.mutex);
    return in.changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                               [&] { return in.dataReceived >= count; });
}

std::vector<std::string> TunnelPeer::JsonHellos() const
{
    std::lock_guard lock(inner_->mutex);
    return inner_->jsonHellos;
}

std::vector<PeerMessage> TunnelPeer::Messages() const
{
    std::lock_guard lock(inner_->mutex);
    return inner_->messages;
}

// Returns the oldest matching message not yet taken, including one that arrived before the call,
// or nothing after the time-out. match runs with the mutex held, so it must not call back into the
// peer.
std::optional<PeerMessage> TunnelPeer::WaitForMessage(const std::function<bool(const PeerMessage&)>& match,
                                                      uint32_t realTimeoutMs)
{
    Inner& in = *inner_;
    std::unique_lock lock(in.mutex);
    std::optional<PeerMessage> found;
    in.changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] {
        for (size_t i = 0; i < in.messages.size(); ++i) {
            if (!in.taken[i] && match(in.messages[i])) {
                // The message is marked and copied in the same locked step, so two waiting threads
                // cannot get the same one.
                in.taken[i] = true;
                found = in.messages[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<PeerMessage> TunnelPeer::WaitForType(uint8_t type, uint32_t realTimeoutMs)
{
    return WaitForMessage([type](const PeerMessage& m) { return m.Type() == type; }, realTimeoutMs);
}

// Looks at the newest connection each time it wakes, so one accepted during the wait counts.
// Before the first connection it just keeps waiting.
bool TunnelPeer::WaitOpen(uint32_t realTimeoutMs)
{
    Inner& in = *inner_;
    std::unique_lock lock(in.mutex);
    return in.changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                               [&] { return in.Current() && in.Current()->stage == Stage::Open; });
}

// After a close this is true at once and stays so until another connection is accepted.
bool TunnelPeer::WaitClosed(uint32_t realTimeoutMs)
{
    Inner& in = *inner_;
    std::unique_lock lock(in.mutex);
    return in.changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                               [&] { return in.Current() && in.Current()->stage == Stage::Closed; });
}

bool TunnelPeer::SendData(const Bytes& payload, uint16_t port)
{
    return SendMessage(PeerDataMessage(port, payload));
}

bool TunnelPeer::SendDataDeclared(uint16_t declaredLength, const Bytes& payload, uint16_t port)
{
    Bytes message = PeerDataMessage(port, payload);
    // The length is replaced before the frame is built, so the checksum still fits and only the
    // declared length differs from the payload. With 5 declared and 3 bytes sent, the message ends
    // 2 bytes early.
    message[3] = static_cast<uint8_t>(declaredLength >> 8);
    message[4] = static_cast<uint8_t>(declaredLength);
    return SendMessage(message);
}

// Returns false without a connection or before it is open, because until then there is no session
// key to encode with.
bool TunnelPeer::SendMessage(const Bytes& message)
{
    Inner& in = *inner_;
    std::lock_guard lock(in.mutex);
    PeerConnection* c = in.Current();
    return c && c->stage == Stage::Open && in.Write(*c, in.EncodeOpen(*c, message));
}

bool TunnelPeer::SendPing(uint32_t tick, uint16_t port)
{
    Bytes message = Header(18, port);
    // Writes the tick high byte first: 0x01020304 goes out as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        message.push_back(static_cast<uint8_t>(tick >> shift));
    return SendMessage(message);
}

// The result depends on the current connection's level and key, so it suits only that connection.
// Without a connection it is empty.
Bytes TunnelPeer::Encode(const Bytes& message)
{
    Inner& in = *inner_;
    std::lock_guard lock(in.mutex);
    PeerConnection* c = in.Current();
    return c ? in.EncodeOpen(*c, message) : Bytes{};
}

// Sends the bytes as they are, at any stage before the close, so a test can send broken frames or
// parts of a message.
bool TunnelPeer::SendRaw(const Bytes& bytes)
{
    Inner& in = *inner_;
    std::lock_guard lock(in.mutex);
    PeerConnection* c = in.Current();
    return c && in.Write(*c, bytes);
}

void TunnelPeer::CloseConnection()
{
    Inner& in = *inner_;
    std::lock_guard lock(in.mutex);
    if (PeerConnection* c = in.Current())
        in.Close(*c, false);
}

void TunnelPeer::ResetConnection()
{
    Inner& in = *inner_;
    std::lock_guard lock(in.mutex);
    if (PeerConnection* c = in.Current())
        in.Close(*c, true);
}

Digest TunnelPeer::Password() const
{
    std::lock_guard lock(inner_->mutex);
    return inner_->password;
}

std::array<uint8_t, 16> TunnelPeer::SessionKey() const
{
    std::lock_guard lock(inner_->mutex);
    const PeerConnection* c = inner_->connections.empty() ? nullptr : inner_->connections.back().get();
    // The key remains readable after the connection has closed, until a newer one is accepted.
    return c ? c->key : std::array<uint8_t, 16>{};
}

} // namespace quarro::test
