// The credential store: against a real Secret Service on a private session
// bus (gnome-keyring, where the machine has it), and the user's own file
// without one.
#include "host/credential_store.h"

#include "host/files.h"
#include "tests/support/temp_home.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <string>
#include <sys/stat.h>

namespace {

const std::vector<uint8_t> kSecret = {1, 2, 3, 0, 0xFF, 0x80, 7};

bool HaveProgram(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A session bus of the test's own with an unlocked keyring on it; the
// keyring ends with its bus. The bus starts no service on demand: a call that
// came before the test's keyring owned its name would otherwise start a
// second keyring, on the user's real folders and with no collection, and
// every store would wait for a prompt that no test display can show.
class PrivateSecretService {
public:
    bool Start(const std::string& folder)
    {
        folder_ = folder;
        const std::string config = folder + "/bus.conf";
        if (FILE* out = std::fopen(config.c_str(), "w")) {
            std::fputs("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
                       out);
            std::fclose(out);
        }
        const std::string command = "mkdir -p " + folder + "/data " + folder + "/run && chmod 700 " + folder +
                                    "/run && dbus-daemon --config-file=" + config +
                                    " --fork --print-address=1 --print-pid=1";
        FILE* out = popen(command.c_str(), "r");
        if (!out)
            return false;
        char line[512];
        if (std::fgets(line, sizeof line, out))
            address_ = std::string(line, strcspn(line, "\n"));
        if (std::fgets(line, sizeof line, out))
            pid_ = std::atoi(line);
        pclose(out);
        if (address_.empty() || pid_ <= 0)
            return false;
        const std::string keyring = "printf pw | DBUS_SESSION_BUS_ADDRESS='" + address_ + "' XDG_DATA_HOME=" +
                                    folder + "/data XDG_RUNTIME_DIR=" + folder + "/run HOME=" + folder +
                                    " gnome-keyring-daemon --unlock --components=secrets >" + folder +
                                    "/keyring.log 2>&1";
        return std::system(keyring.c_str()) == 0;
    }
    ~PrivateSecretService()
    {
        if (pid_ > 0)
            kill(pid_, SIGTERM);
    }
    const std::string& Address() const { return address_; }

    // The service answers with its default collection: asked without
    // storing, so nothing can raise a prompt.
    bool HasDefaultCollection() const
    {
        const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + address_ +
                                    "' dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                                    "/org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias "
                                    "string:default 2>/dev/null";
        FILE* out = popen(command.c_str(), "r");
        if (!out)
            return false;
        std::string reply;
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, out))
            reply += chunk;
        pclose(out);
        return reply.find("/org/freedesktop/secrets/collection/") != std::string::npos;
    }
    std::string Log() const
    {
        std::vector<uint8_t> text;
        host::ReadWholeFile(folder_ + "/keyring.log", &text);
        return std::string(text.begin(), text.end());
    }

private:
    std::string folder_;
    std::string address_;
    int pid_ = -1;
};

class CredentialStoreTest : public ::testing::Test {
protected:
    quarro::test::WithoutSessionBus noBus_;
    quarro::test::TempHome home_;
};

TEST_F(CredentialStoreTest, WithoutASessionBusTheSecretGoesToAPrivateFile)
{
    EXPECT_EQ(host::CredentialStorePlace(), host::CredentialPlace::PrivateFile);
    ASSERT_TRUE(host::StoreCredential("Instance\\WindowCoords", kSecret));
    const std::string path = host::CredentialFilePath("Instance\\WindowCoords");
    EXPECT_EQ(path.rfind(host::RootDirectory() + "/credentials/", 0), 0u);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::vector<uint8_t> loaded;
    ASSERT_TRUE(host::LoadCredential("Instance\\WindowCoords", &loaded));
    EXPECT_EQ(loaded, kSecret);
    EXPECT_FALSE(host::LoadCredential("Other", &loaded));
    // Keys that differ only in what a file name cannot hold stay apart.
    EXPECT_NE(host::CredentialFilePath("a/b"), host::CredentialFilePath("a\\b"));
    host::DeleteCredential("Instance\\WindowCoords");
    EXPECT_FALSE(host::FileExists(path));
    EXPECT_FALSE(host::LoadCredential("Instance\\WindowCoords", &loaded));
}

TEST_F(CredentialStoreTest, SecretServiceKeepsTheSecretAndTakesOverAFileCopy)
{
    if (!HaveProgram("dbus-daemon") || !HaveProgram("gnome-keyring-daemon"))
        GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon";
    // A copy in the file from a run without the service.
    const std::vector<uint8_t> earlier = {9, 9};
    ASSERT_TRUE(host::StoreCredential("Key", earlier));
    const std::string file = host::CredentialFilePath("Key");
    ASSERT_TRUE(host::FileExists(file));

    quarro::test::TempEnvDirectory folder("QUARRO_TEST_KEYRING", "quarro-keyring");
    PrivateSecretService service;
    ASSERT_TRUE(service.Start(folder.Path()));
    setenv("DBUS_SESSION_BUS_ADDRESS", service.Address().c_str(), 1);
    // The keyring's default collection may come a while after the daemon,
    // on a loaded machine seconds after; a store before it is there would
    // ask a prompter to create one and wait for it for the bus's time-out.
    ASSERT_TRUE(quarro::test::WaitUntil([&] { return service.HasDefaultCollection(); }, 60000))
        << "the keyring made no default collection: " << service.Log();
    ASSERT_EQ(host::CredentialStorePlace(), host::CredentialPlace::SecretService);

    std::vector<uint8_t> loaded;
    ASSERT_TRUE(host::LoadCredential("Key", &loaded));
    EXPECT_EQ(loaded, earlier) << "the file's copy is still read";
    ASSERT_TRUE(host::StoreCredential("Key", kSecret));
    EXPECT_FALSE(host::FileExists(file)) << "the service took it over";
    loaded.clear();
    ASSERT_TRUE(host::LoadCredential("Key", &loaded));
    EXPECT_EQ(loaded, kSecret);

    // Another settings root does not see it.
    {
        quarro::test::TempHome other;
        EXPECT_FALSE(host::LoadCredential("Key", &loaded));
    }
    host::DeleteCredential("Key");
    EXPECT_FALSE(host::LoadCredential("Key", &loaded));
}

} // namespace
