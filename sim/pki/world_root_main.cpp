/* sim-world-root DIR: the simulated world's root into DIR ("root.crt", "root.key"), made once:
 * a root already there is kept, so the cards laid before a rebuild still trust the world. */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pki/pki.h"

namespace fs = std::filesystem;

namespace {

bool holds_pem(const fs::path& path, const char* kind) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find(std::string("-----BEGIN ") + kind) != std::string::npos;
}

bool write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if(argc != 2) {
        fprintf(stderr, "usage: sim-world-root DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const fs::path cert = dir / sim_pki::kWorldRootCertFile;
    const fs::path key = dir / sim_pki::kWorldRootKeyFile;
    if(holds_pem(cert, "CERTIFICATE") && holds_pem(key, "")) return 0;
    const sim_pki::Identity root = sim_pki::make_root(sim_pki::kWorldRootName, sim_pki::kWorldRootValidity);
    std::error_code error;
    fs::create_directories(dir, error);
    if(root.key_pem.empty() || !write(key, root.key_pem) || !write(cert, root.cert_pem)) {
        fprintf(stderr, "sim-world-root: cannot make the root in %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
