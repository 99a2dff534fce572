/* The displays' captures and their WebSocket push. A change of either model only raises a flag;
 * one pusher thread takes the newest images and sends them to every connected page, so a model
 * never waits on a socket and a burst of changes costs one message. */
#include "panel/panel_displays.h"

#include <pthread.h>
#include <civetweb.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "board/front_matrix.h"
#include "board/ssd1320.h"

namespace {

// 72 x 16 x 3 = 3456 bytes for the front and 160 x 80 = 12800 for the back. The models write
// straight into arrays of these sizes.
constexpr size_t kFrontBytes = SimFrontMatrixWidth * SimFrontMatrixHeight * 3;
constexpr size_t kBackBytes = SimSsd1320Width * SimSsd1320Height;
/* Pages get at most this many images a second of each display. */
constexpr auto kPushInterval = std::chrono::milliseconds(20);

// `lock` guards everything here except `thread`, which only attach and detach touch. Both flags
// start true, so the first page to connect makes the pusher look at both displays.
struct Pusher {
    std::mutex lock;
    std::condition_variable wake;
    std::set<mg_connection*> clients;
    bool front_changed = true, back_changed = true;
    bool stopping = false;
    std::thread thread;
};

Pusher& pusher = *new Pusher; /* never destroyed: models may call in while the process exits */

// Takes tightly packed rows of 8-bit pixels, three bytes each if `colour` and one otherwise.
// Returns an empty string if libpng fails.
std::string encode_png(const uint8_t* pixels, uint32_t width, uint32_t height, bool colour) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, which then returns non-zero, so one
    // cleanup serves both a failed setup and a failure halfway through writing.
    // png_destroy_write_struct accepts the pointers while they are still null.
    if(!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // The write callback appends each piece libpng produces to `out`, so the file is built in
    // memory and its size is known before the HTTP header goes out.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), size);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, 8, colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    size_t stride = size_t(width) * (colour ? 3 : 1);
    // A front row is 72 x 3 = 216 bytes, so row 2 starts at byte 432; a back row is 160 bytes. The
    // cast is for libpng's parameter type; the pixels are only read.
    for(uint32_t y = 0; y < height; y++) png_write_row(png, const_cast<png_bytep>(pixels + y * stride));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::array<uint8_t, kFrontBytes> front_image() {
    std::array<uint8_t, kFrontBytes> rgb{};
    sim_front_matrix_image(rgb.data());
    return rgb;
}

std::array<uint8_t, kBackBytes> back_levels() {
    std::array<uint8_t, kBackBytes> levels{};
    sim_ssd1320_visible_image(levels.data());
    return levels;
}

void on_front_change(void*) {
    std::lock_guard guard(pusher.lock);
    // A flag that is already up means a wake-up is pending or no page is connected, so further
    // changes need no signal. The pusher reads the newest image when it runs, not the one that
    // raised the flag.
    if(pusher.front_changed) return;
    pusher.front_changed = true;
    pusher.wake.notify_one();
}

void on_back_change(void*) {
    std::lock_guard guard(pusher.lock);
    if(pusher.back_changed) return;
    pusher.back_changed = true;
    pusher.wake.notify_one();
}

std::string front_message() {
    auto image = front_image();
    // The leading letter tells the page which display the binary message holds: 1 + 3456 = 3457
    // bytes here, 1 + 12800 = 12801 for the back.
    std::string message(1, 'F');
    message.append(reinterpret_cast<const char*>(image.data()), image.size());
    return message;
}

std::string back_message() {
    auto levels = back_levels();
    std::string message(1, 'B');
    message.append(reinterpret_cast<const char*>(levels.data()), levels.size());
    return message;
}

void push_loop() {
    pthread_setname_np(pthread_self(), "panel-displays");
    std::string last_front, last_back;
    std::unique_lock guard(pusher.lock);
    for(;;) {
        // With no page connected the flags stay up and no images are taken. The stop has to be
        // part of the condition, or a detach without pages would never end the wait.
        pusher.wake.wait(guard, [] {
            return pusher.stopping || (!pusher.clients.empty() && (pusher.front_changed || pusher.back_changed));
        });
        if(pusher.stopping) return;
        bool front = pusher.front_changed, back = pusher.back_changed;
        // Cleared before the images are read: a change that arrives during the reading raises its
        // flag again and gets another round. Clearing afterwards could lose it.
        pusher.front_changed = pusher.back_changed = false;
        // The lock is not held while the models are read, so their listeners can raise a flag in
        // the meantime.
        guard.unlock();
        std::vector<std::string> messages;
        if(front) {
            std::string m = front_message();
            // A model may report a change that leaves the visible picture the same; comparing with
            // the last message built keeps such repeats off the sockets.
            if(m != last_front) messages.push_back(last_front = m);
        }
        if(back) {
            std::string m = back_message();
            if(m != last_back) messages.push_back(last_back = m);
        }
        guard.lock();
        // The set is read only now, under the lock, because pages may have come or gone while the
        // images were taken. on_ws_close needs the same lock, so a connection cannot leave the set
        // during these writes.
        for(mg_connection* client : pusher.clients) {
            for(const std::string& m : messages) mg_websocket_write(client, MG_WEBSOCKET_OPCODE_BINARY, m.data(), m.size());
        }
        guard.unlock();
        // The pause limits the rate: changes during these 20 ms only raise flags and are covered
        // by the next round.
        std::this_thread::sleep_for(kPushInterval);
        guard.lock();
    }
}

void send_png(mg_connection* conn, const std::string& png) {
    mg_printf(conn,
        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: %zu\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n",
        png.size());
    const char* method = mg_get_request_info(conn)->request_method;
    // A HEAD request gets the same header, with the true Content-Length, but no body.
    if(!method || std::string(method) != "HEAD") mg_write(conn, png.data(), png.size());
}

void send_error(mg_connection* conn, int status, const char* text) {
    // `text` goes into the JSON unescaped, so it must not contain quotes, backslashes or control
    // characters.
    std::string body = std::string("{\"error\":\"") + text + "\"}";
    mg_printf(conn,
        "HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nContent-Length: %zu\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n%s",
        status, mg_get_response_code_text(conn, status), body.size(), body.c_str());
}

int on_capture(mg_connection* conn, void*) {
    const mg_request_info* request = mg_get_request_info(conn);
    std::string method = request->request_method ? request->request_method : "";
    std::string path = request->local_uri ? request->local_uri : "";
    // The handler is registered for the whole "/api/display/" prefix, so other names under it
    // arrive here too and are answered with 404. The returned status tells civetweb that the
    // request has been handled.
    if(path != "/api/display/front.png" && path != "/api/display/back.png") {
        send_error(conn, 404, "no such display: use /api/display/front.png or /api/display/back.png");
        return 404;
    }
    if(method != "GET" && method != "HEAD") {
        send_error(conn, 405, "method not allowed: use GET");
        return 405;
    }
    send_png(conn, path == "/api/display/front.png" ? panel::display_front_png() : panel::display_back_png());
    return 200;
}

int on_ws_connect(const mg_connection*, void*) {
    return 0; /* accept */
}

void on_ws_ready(mg_connection* conn, void*) {
    std::string front = front_message(), back = back_message();
    std::lock_guard guard(pusher.lock);
    // Both images go out before the connection joins the set, under the pusher's lock, so the page
    // has a full picture at once and pushed messages can only follow it.
    mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_BINARY, front.data(), front.size());
    mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_BINARY, back.data(), back.size());
    pusher.clients.insert(conn);
    /* Changes flagged while nobody watched are pending: the pusher looks again. */
    pusher.wake.notify_one();
}

// `opcode` is the frame's whole first byte, with the final-fragment bit on top: a close frame
// arrives as 0x88, and its low four bits give 8.
int on_ws_data(mg_connection*, int opcode, char*, size_t, void*) {
    /* The page sends nothing; a close frame ends the connection. */
    return (opcode & 0xF) == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE ? 0 : 1;
}

void on_ws_close(const mg_connection* conn, void*) {
    std::lock_guard guard(pusher.lock);
    // Erasing a connection that is not there does nothing, which is the case after displays_detach
    // has emptied the set.
    pusher.clients.erase(const_cast<mg_connection*>(conn));
}

} // namespace

namespace panel {

std::string display_front_png() {
    auto image = front_image();
    return encode_png(image.data(), SimFrontMatrixWidth, SimFrontMatrixHeight, true);
}

std::string display_back_png() {
    auto levels = back_levels();
    return encode_png(levels.data(), SimSsd1320Width, SimSsd1320Height, false);
}

void displays_attach(mg_context* context) {
    mg_set_request_handler(context, "/api/display/", on_capture, nullptr);
    mg_set_websocket_handler(context, "/ws/displays", on_ws_connect, on_ws_ready, on_ws_data, on_ws_close, nullptr);
    {
        // Must come before the thread starts: a flag left by an earlier detach would end the new
        // thread at its first wait.
        std::lock_guard guard(pusher.lock);
        pusher.stopping = false;
    }
    pusher.thread = std::thread(push_loop);
    sim_front_matrix_set_change_listener(on_front_change, nullptr);
    sim_ssd1320_set_change_listener(on_back_change, nullptr);
}

void displays_detach() {
    // The listeners go first so that no model raises a flag during the shutdown. Emptying the set
    // under the lock then means that a pusher busy reading images finds nobody to write to; it
    // sees `stopping` at its next wait, after its pause at the latest.
    sim_front_matrix_set_change_listener(nullptr, nullptr);
    sim_ssd1320_set_change_listener(nullptr, nullptr);
    {
        std::lock_guard guard(pusher.lock);
        pusher.stopping = true;
        pusher.clients.clear();
        pusher.wake.notify_all();
    }
    if(pusher.thread.joinable()) pusher.thread.join();
}

} // namespace panel
