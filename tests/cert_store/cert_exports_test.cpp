// Import, list, remove and the preset choice through the exports and the tessarex command.
#include <gtest/gtest.h>

#include <filesystem>

#include "cert_test_support.h"
#include "scripted_ui.h"
#include "tessarex.h"
#include "ui/cert_selection.h"

namespace tx::test {
namespace {

namespace fs = std::filesystem;

class CertExports : public CertStoreTest {
 protected:
  // A file to import, with the given mode.
  std::string Source(const std::string& name, const std::string& content, mode_t mode = 0600) {
    std::string path = dir_ / name;
    WriteFile(path, content);
    ::chmod(path.c_str(), mode);
    return path;
  }
  uint32_t Import(const std::string& path, uint32_t store = TESSAREX_CERT_AUTOMATIC,
                  const char* password = nullptr, uint32_t flags = 0) {
    uint32_t options[2] = {flags, store};
    return tessarex_cert_import(nullptr, path.c_str(), password, options, message_, sizeof message_);
  }
  std::vector<std::string> Files(const std::string& store) {
    std::vector<std::string> names;
    if (fs::exists(Folder(store)))
      for (const auto& e : fs::directory_iterator(Folder(store))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Cli(const std::string& arguments, int* status) {
    return Shell("XDG_DATA_HOME=" + Quote(Data()) + " " + TX_CLI_PATH + " " + arguments + " 2>&1 </dev/null",
                 status);
  }

  char message_[8192] = {};
};

TEST_F(CertExports, ImportChoosesTheStoreAndKeepsKeysPrivate) {
  const auto& alice = Identity("alice");
  const auto& bob = Identity("bob");
  // A key readable by others is refused, and nothing is written.
  EXPECT_EQ(Import(Source("open.pem", alice.cert_and_key, 0644)), 0x01306404u);
  EXPECT_EQ(Import(Source("open.p12", alice.p12_empty, 0640)), 0x01306404u);
  EXPECT_FALSE(fs::exists(Data()));

  ASSERT_EQ(Import(Source("alice.pem", alice.cert_and_key)), 0u);
  EXPECT_EQ(std::string(message_), "my " + alice.fingerprint + " CN=alice, O=Tessarex Test\n");
  std::string stored = Folder("my") + "/" + alice.fingerprint + ".pem";
  EXPECT_EQ(ReadFile(stored), alice.cert_and_key);
  EXPECT_EQ(ModeOf(stored), 0600u);
  EXPECT_EQ(ModeOf(Folder("my")), 0700u);
  EXPECT_EQ(ModeOf(Data() + "/tessarex"), 0700u);

  ASSERT_EQ(Import(Source("bob.der", bob.cert_der, 0644)), 0u);
  std::string book = Folder("addressbook") + "/" + bob.fingerprint + ".pem";
  EXPECT_EQ(ReadFile(book), bob.cert_pem);
  EXPECT_EQ(ModeOf(book), 0644u);

  // The address book gets the certificate of a key file, never the key.
  ASSERT_EQ(Import(Source("carol.pem", Identity("carol").cert_and_key), TESSAREX_CERT_ADDRESSBOOK), 0u);
  EXPECT_EQ(ReadFile(Folder("addressbook") + "/" + Identity("carol").fingerprint + ".pem"),
            Identity("carol").cert_pem);

  EXPECT_EQ(Import(Source("bob2.pem", bob.cert_pem), TESSAREX_CERT_MY), 0x00016402u);
  EXPECT_EQ(Import(Source("mixed.pem", alice.cert_pem + bob.key_pem)), 0x00016403u);
  // A chain that lists another certificate first is stored with the key's certificate first.
  ASSERT_EQ(Import(Source("chain.pem", alice.cert_pem + bob.cert_and_key)), 0u);
  EXPECT_EQ(ReadFile(Folder("my") + "/" + bob.fingerprint + ".pem"),
            bob.cert_pem + alice.cert_pem + bob.cert_and_key);
  EXPECT_EQ(Import(Source("junk.pem", "just text\n")), 0x00016401u);
  EXPECT_EQ(Import(dir_ / "missing.pem"), 0x01036407u);
  EXPECT_EQ(Import(Source("huge.pem", bob.cert_pem + std::string(1 << 20, '\n'))), 0x01036407u);
  EXPECT_EQ(Files("my").size(), 2u);
  EXPECT_EQ(Files("addressbook").size(), 2u);
}

TEST_F(CertExports, Pkcs12AsksForItsPasswordAndKeepsTheKeyEncrypted) {
  const auto& dave = Identity("dave");
  std::string p12 = Source("dave.p12", dave.p12_password);
  EXPECT_EQ(Import(p12), 0x00416405u);  // the empty password does not open it
  EXPECT_EQ(Import(p12, TESSAREX_CERT_AUTOMATIC, "wrong"), 0x00416405u);
  {
    ScriptedUi ui;
    ui.dialogs.CancelPassword();
    EXPECT_EQ(Import(p12, TESSAREX_CERT_AUTOMATIC, nullptr, TESSAREX_FLAG_ASK_PASSWORD), 0x00906406u);
    ui.dialogs.AnswerPassword(kPassphrase);
    ASSERT_EQ(Import(p12, TESSAREX_CERT_AUTOMATIC, nullptr, TESSAREX_FLAG_ASK_PASSWORD), 0u);
  }
  std::string stored = ReadFile(Folder("my") + "/" + dave.fingerprint + ".pem");
  EXPECT_NE(stored.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
  EXPECT_EQ(stored.find(dave.key_pem), std::string::npos);

  // The stored key opens with the PKCS#12 password.
  auto cert = crypto::Certificate::Parse(reinterpret_cast<const uint8_t*>(dave.cert_der.data()),
                                         dave.cert_der.size());
  ScriptedUi ui;
  ui.dialogs.AnswerPassword(kPassphrase);
  ASSERT_EQ(ui::LoadPrivateKey(*cert, true), 0u);
  EXPECT_NE(cert->private_key(), nullptr);

  // A PKCS#12 file with the empty password imports without asking, its key kept plain.
  ASSERT_EQ(Import(Source("alice.p12", Identity("alice").p12_empty)), 0u);
  stored = ReadFile(Folder("my") + "/" + Identity("alice").fingerprint + ".pem");
  EXPECT_NE(stored.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
}

TEST_F(CertExports, ListAndRemoveByTheIdsUsersGive) {
  const auto& alice = Identity("alice");
  const auto& bob = Identity("bob");
  ASSERT_EQ(Import(Source("alice.pem", alice.cert_and_key)), 0u);
  ASSERT_EQ(Import(Source("alice.der", alice.cert_der), TESSAREX_CERT_ADDRESSBOOK), 0u);
  ASSERT_EQ(Import(Source("bob.pem", bob.cert_pem)), 0u);

  char listing[4096];
  ASSERT_EQ(tessarex_cert_list(nullptr, listing, sizeof listing), 0u);
  std::string text = listing;
  EXPECT_EQ(
      text.find("[my] CN=alice, O=Tessarex Test\r\n  issuer   CN=alice, O=Tessarex Test\r\n  serial   " +
                alice.serial + "\r\n  expires  "),
      0u)
      << text;
  EXPECT_NE(text.find("  SHA-1    " + alice.fingerprint + "\r\n[addressbook] "), std::string::npos);
  EXPECT_NE(text.find("[addressbook] CN=alice, O=Tessarex Test\r\n"), std::string::npos);
  EXPECT_NE(text.find("[addressbook] CN=bob, O=Tessarex Test\r\n"), std::string::npos);
  EXPECT_EQ(tessarex_cert_list(nullptr, listing, 80), 0x00280000u);
  EXPECT_EQ(std::string(listing),
            "[my] CN=alice, O=Tessarex Test\r\n  issuer   CN=alice, O=Tessarex Test\r\n");

  char message[4096];
  EXPECT_EQ(tessarex_cert_remove(nullptr, "Tessarex Test", message, sizeof message), 0x0001640Au);
  EXPECT_NE(std::string(message).find(alice.fingerprint), std::string::npos);
  EXPECT_NE(std::string(message).find(bob.fingerprint), std::string::npos);
  EXPECT_EQ(tessarex_cert_remove(nullptr, "nobody", message, sizeof message), 0x00016409u);
  EXPECT_NE(std::string(message).find(bob.fingerprint), std::string::npos);
  EXPECT_EQ(tessarex_cert_remove(nullptr, "", message, sizeof message), 0x0001640Cu);
  EXPECT_EQ(Files("my").size() + Files("addressbook").size(), 3u);

  // One certificate in both stores leaves both.
  ASSERT_EQ(tessarex_cert_remove(nullptr, alice.serial.c_str(), message, sizeof message), 0u);
  EXPECT_TRUE(Files("my").empty());
  EXPECT_EQ(Files("addressbook"), std::vector<std::string>{bob.fingerprint + ".pem"});
}

TEST_F(CertExports, PresetExportTakesIdsByLineAndClearsWithNulls) {
  ASSERT_EQ(Import(Source("alice.pem", Identity("alice").cert_and_key)), 0u);
  ASSERT_EQ(Import(Source("bob.pem", Identity("bob").cert_pem)), 0u);
  char message[4096];
  ASSERT_EQ(tessarex_choose_certificates("alice\r\nbob\n\n", "alice", message, sizeof message), 0u);
  ScriptedUi ui;
  crypto::CertificateList chosen;
  ASSERT_EQ(ui::SelectRecipientCertificates(chosen), 0u);
  EXPECT_EQ(chosen.size(), 2u);
  ASSERT_EQ(tessarex_choose_certificates(nullptr, nullptr, message, sizeof message), 0u);
  EXPECT_EQ(ui::SelectSignerCertificate(chosen), 0x6202u);  // the waiting signer choice was dropped
}

TEST_F(CertExports, TheCommandReachesEveryExport) {
  const auto& alice = Identity("alice");
  int status = -1;
  std::string out = Cli("cert import " + Quote(Source("alice.pem", alice.cert_and_key, 0644)), &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("0x01306404"), std::string::npos) << out;
  ::chmod((dir_ / "alice.pem").c_str(), 0600);
  out = Cli("cert import " + Quote(dir_ / "alice.pem"), &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "my " + alice.fingerprint + " CN=alice, O=Tessarex Test\n");
  out = Cli("cert import --addressbook " + Quote(Source("bob.pem", Identity("bob").cert_pem)), &status);
  EXPECT_EQ(status, 0) << out;
  out = Cli("cert import --my --addressbook x", &status);
  EXPECT_EQ(status, 2);

  out = Cli("cert list", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("[addressbook] CN=bob"), std::string::npos) << out;
  EXPECT_NE(out.find(alice.fingerprint), std::string::npos) << out;

  // An id that names no certificate stops the packing before anything is written.
  WriteFile(dir_ / "in.txt", "data");
  std::string archive = dir_ / "out.zip";
  out = Cli("zip pack " + Quote(archive) + " " + Quote(dir_ / "in.txt") + " --recipient carol --signer alice",
            &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("0x00016103"), std::string::npos) << out;
  EXPECT_NE(out.find("\"carol\" matches no certificate"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(archive));
  out = Cli("zip list " + Quote(archive) + " --signer alice", &status);
  EXPECT_EQ(status, 2);

  out = Cli("cert remove bob", &status);
  EXPECT_EQ(status, 0) << out;
  out = Cli("cert remove bob", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find(alice.fingerprint), std::string::npos) << out;  // the candidates left
  EXPECT_NE(out.find("0x00016409 BadArgument; place 0x64 (certificate store); occurrence 9\n"),
            std::string::npos)
      << out;  // no dialog caption after a class without a notice
}

}  // namespace
}  // namespace tx::test
