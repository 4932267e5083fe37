/*
 * Makes a throwaway certificate authority with the openssl command line and signs server
 * certificates with it, all inside one scratch directory. The constructor writes the authority's
 * key and certificate, which each server() call then reads to sign a new request.
 */
#pragma once
// A certificate authority made for one test, and server certificates it
// signs, for the loopback fake's TLS mode.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/child_process.h"
#include "mic_feed.h"

namespace testing_support {

class TestAuthority {
 public:
  TestAuthority() {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             dir_.file("ca.key"), "-out", ca(), "-days", "2", "-subj", "/CN=Tally Fern Test CA", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  }
  std::string ca() const { return dir_.file("ca.pem"); }
  // Writes NAME.pem and NAME.key for these subject alternative names.
  std::pair<std::string, std::string> server(const std::string& name, const std::string& alt_names) {
    std::string key = dir_.file(name + ".key"), csr = dir_.file(name + ".csr"), pem = dir_.file(name + ".pem"),
                ext = dir_.file(name + ".ext");
    std::ofstream(ext) << "subjectAltName=" << alt_names << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
             csr, "-subj", "/CN=" + name});
    openssl({"x509", "-req", "-in", csr, "-CA", ca(), "-CAkey", dir_.file("ca.key"), "-CAcreateserial", "-out", pem,
             "-days", "2", "-extfile", ext});
    return {pem, key};
  }

 private:
  static void openssl(const std::vector<std::string>& args) {
    auto r = child_process::run("openssl", args);
    // Fatal assertions compile only in functions returning void, which rules out the constructor
    // and server().
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  }
  ScratchDir dir_;
};

}  // namespace testing_support
