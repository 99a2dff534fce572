/* A copy of either display's frame, in base64: the front as RGB888, the back packed to 4-bit
 * grey. */
#include <cstdlib>
#include <cstring>

#include "gui.h"
#include "http_api_resources.h"
#include "netkit_printf.h"
#include "toolbox/color/color.h"

namespace {

// Two back-display pixels share a byte once packed to 4 bits, so 160 * 80 = 12800 pixels take 6400
// bytes.
constexpr size_t kBackPixels = 160 * 80;
constexpr size_t kBackPackedSize = kBackPixels / 2;

} // namespace

bool http_api_streaming_single_frame_callback(MivoString* rest, HttpMethod method, NetkitConnection* c,
    NetkitHttpMessage* hm, void* context) {
    (void)context;
    if(!mivo_string_empty(rest)) return false;
    if(method != HttpMethodGet) {
        http_reply_405_method_not_allowed(c, HttpMethodGet);
        return true;
    }
    char display[2];
    if(http_api_query_var(hm, "display", display, sizeof(display)) != 1 || (display[0] != '0' && display[0] != '1')) {
        http_reply_error(c, 400, "Wrong display");
        return true;
    }
    auto* gui = static_cast<Gui*>(http_api_record_open(GUI_RECORD));
    if(gui == nullptr) {
        http_reply_error(c, 503, "Display not available");
        return true;
    }
    const bool front = display[0] == '0';
    // This is the byte count of the output, which for the back display is half its number of
    // pixels. The same value sizes the allocation, the copy or conversion, and the base64 text.
    const size_t size = front ? GUI_FRONT_FRAME_SIZE : kBackPackedSize;
    auto* frame = static_cast<uint8_t*>(malloc(size));
    // The lock spans both fetching the buffer and reading it. Encoding and sending work on the
    // private copy, so the GUI is not held up by them.
    gui_lock(gui);
    const uint8_t* buffer = gui_display_get_frame_buffer(gui, front ? GuiDisplayIdFront : GuiDisplayIdBack);
    if(front) {
        memcpy(frame, buffer, size);
    } else {
        color_buf_l8_to_l4(frame, buffer, size);
    }
    gui_unlock(gui);
    http_api_record_close(GUI_RECORD);
    // The length travels as the precision because the frame is binary and may hold zero bytes. The
    // text is an allocation of its own, so the frame can go before the result is checked.
    char* text = netkit_mprintf("%.*M\r\n", static_cast<int>(size), frame);
    free(frame);
    if(text == nullptr) {
        http_reply_error(c, 500, "Out of memory");
        return true;
    }
    netkit_http_reply(c, 200, HTTP_HEADERS_CORS "Content-Type: image/bmp\r\n", "%s", text);
    free(text);
    return true;
}
