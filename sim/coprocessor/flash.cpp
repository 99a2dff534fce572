/* The co-processor's flash in the state folder: read at the simulator's start, written through
 * at every change. */
#include "coprocessor/flash.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "board/board.h"
#include "coprocessor/coprocessor_i.h"

namespace {

std::mutex g_lock; /* everything below; taken after the co-processor's own locks, never before */
bool g_read = false;
std::string g_path; /* the file the contents were read from */
SimCoprocessorFlash g_flash;
std::string g_note;

/* The file anew: a reader never sees half of it. */
void write_locked() {
    const std::vector<uint8_t> bytes = sim_coprocessor_flash_encode(g_flash);
    const std::string temporary = g_path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if(!out) {
            fprintf(stderr, "sim_coprocessor: cannot write %s\n", temporary.c_str());
            return;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, g_path, error);
    if(error) fprintf(stderr, "sim_coprocessor: cannot replace %s: %s\n", g_path.c_str(), error.message().c_str());
}

void read_locked() {
    g_path = sim_board_state_path(kSimCoprocessorFlashFile);
    g_read = true;
    g_note.clear();
    g_flash = sim_coprocessor_flash_blank();
    std::ifstream in(g_path, std::ios::binary);
    if(!in) return; /* a new chip */
    std::vector<uint8_t> bytes(kSimCoprocessorFlashFileMax + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    std::string why;
    std::optional<SimCoprocessorFlash> kept = sim_coprocessor_flash_decode(bytes, &why);
    if(kept) {
        g_flash = *kept;
        return;
    }
    g_note = why;
    fprintf(stderr, "sim_coprocessor: %s: %s; the chip starts with a blank flash\n", g_path.c_str(), why.c_str());
}

/* The contents belong to the state folder they were read from: another folder is another chip. */
void ensure_read_locked() {
    if(!g_read || g_path != sim_board_state_path(kSimCoprocessorFlashFile)) read_locked();
}

/* The factory's setting, over what the flash held. */
bool apply_security_setting_locked() {
    const std::string path = sim_board_state_path(kSimCoprocessorSecurityFile);
    std::ifstream in(path);
    if(!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    std::vector<int> bad_lines;
    const bool changed = sim_coprocessor_security_setting_apply(text.str(), g_flash.security, &bad_lines);
    for(int line : bad_lines) {
        fprintf(stderr, "sim_coprocessor: %s:%d: not a security setting (\"key value\"), ignored\n", path.c_str(), line);
    }
    return changed;
}

} // namespace

SimCoprocessorFlash sim_coprocessor_flash(void) {
    std::lock_guard guard(g_lock);
    ensure_read_locked();
    return g_flash;
}

std::string sim_coprocessor_flash_note(void) {
    std::lock_guard guard(g_lock);
    ensure_read_locked();
    return g_note;
}

namespace coprocessor {

void flash_power_on() {
    std::lock_guard guard(g_lock);
    read_locked();
    if(apply_security_setting_locked()) write_locked();
}

void flash_change(const std::function<void(SimCoprocessorFlash&)>& change) {
    std::lock_guard guard(g_lock);
    ensure_read_locked();
    change(g_flash);
    write_locked();
}

} // namespace coprocessor
