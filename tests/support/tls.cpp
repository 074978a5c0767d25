/*
 * Drives the openssl command to build a small certificate chain in a temporary folder. The
 * constructor creates the authority first, then a server key and request, and then signs the
 * request, which needs the files of both earlier steps. A step that fails throws at once.
 */
#include "support/tls.h"

#include <filesystem>
#include <stdexcept>

namespace kestrix::testing {
namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

// `args` must begin with the subcommand, which names the failing step in the message.
void Openssl(const std::vector<std::string>& args, const std::string& cwd) {
  ProcessOptions options;
  options.cwd = cwd;
  ProcessResult made = RunProcess(kOpenssl, args, options);
  if (made.status != 0) throw std::runtime_error("openssl " + args.front() + " failed: " + made.err);
}

}  // namespace

TestAuthority::TestAuthority() {
  const std::string at = dir_.path();
  // -nodes leaves the keys unencrypted, so no passphrase is asked for.
  const std::vector<std::string> ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca{"req", "-x509"};
  ca.insert(ca.end(), ecKey.begin(), ecKey.end());
  ca.insert(ca.end(),
            {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Kestrix Test Authority",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
  Openssl(ca, at);
  std::vector<std::string> request{"req"};
  request.insert(request.end(), ecKey.begin(), ecKey.end());
  request.insert(request.end(), {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"});
  Openssl(request, at);
  // Clients match an address against IP entries and a name against DNS entries, so both are
  // listed.
  WriteFile(
      dir_ / "server.ext",
      "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  Openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
           "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
          at);
  std::filesystem::create_directory(caDir());
  std::filesystem::copy_file(caFile(), caDir() + "/ca.pem");
  // rehash adds links named after the subject's hash, which is how OpenSSL finds an authority in a
  // folder.
  Openssl({"rehash", caDir()}, at);
}

std::string TestAuthority::serverKeyHash() const {
  ProcessOptions options;
  options.cwd = dir_.path();
  // The digest covers the public key in DER form, not the certificate; its 32 bytes become 44
  // base64 characters, and -A leaves out the line break.
  ProcessResult hashed = RunProcess("/bin/sh",
                                    {"-c",
                                     "openssl x509 -pubkey -noout -in server.pem | openssl pkey -pubin "
                                     "-outform der | openssl dgst -sha256 -binary | openssl base64 -A"},
                                    options);
  if (hashed.status != 0) throw std::runtime_error("cannot hash the server's key: " + hashed.err);
  return hashed.out;
}

}  // namespace kestrix::testing
