#pragma once

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "TempDir.h"

namespace vumo::test {

// A throwaway CA with a server certificate for 127.0.0.1, one for another
// name, one for a name only the tests' proxy resolves (and 127.0.0.1, for the
// service's admin calls), and one from a CA nobody trusts.
class Certificates {
 public:
  Certificates() {
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj '/CN=Vumo Test CA' -keyout ca.key -out ca.crt");
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj '/CN=Stranger CA' -keyout stranger.key -out stranger.crt");
    issue("good", "ca", "IP:127.0.0.1");
    issue("othername", "ca", "DNS:other.example");
    issue("proxied", "ca", "DNS:vumo.proxied.test,IP:127.0.0.1");
    issue("unknownca", "stranger", "IP:127.0.0.1");
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string caFile() const { return path("ca.crt"); }

 private:
  void run(const std::string& command) const {
    const std::string line = "cd '" + dir_.path().string() + "' && " + command + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) {
      throw std::runtime_error("openssl failed: " + command);
    }
  }

  void issue(const std::string& name, const std::string& ca, const std::string& altName) const {
    std::ofstream(dir_ / (name + ".ext")) << "subjectAltName=" << altName << "\n";
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' -keyout " +
        name + ".key -out " + name + ".csr");
    run("openssl x509 -req -days 2 -in " + name + ".csr -CA " + ca + ".crt -CAkey " + ca +
        ".key -CAcreateserial -extfile " + name + ".ext -out " + name + ".crt");
  }

  test::TempDir dir_;
};

}  // namespace vumo::test
