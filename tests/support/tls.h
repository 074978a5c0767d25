#pragma once
// A private certificate authority for tests, made with the openssl command:
// the authority and a server certificate it signs for 127.0.0.1 and localhost.
#include <string>

#include "support/process.h"

namespace kestrix::testing {

class TestAuthority {
 public:
  // Makes every file in a temporary folder; a failure is thrown with openssl's words.
  TestAuthority();
  std::string caFile() const { return dir_ / "ca.pem"; }        // the authority's certificate (PEM)
  std::string caDir() const { return dir_ / "hashed"; }         // the same in a hashed folder
  std::string certFile() const { return dir_ / "server.pem"; }  // the server's certificate
  std::string keyFile() const { return dir_ / "server.key"; }   // and its key
  // The base64 SHA-256 of the server's public key, as browsers take it.
  std::string serverKeyHash() const;

 private:
  TempDir dir_;
};

}  // namespace kestrix::testing
