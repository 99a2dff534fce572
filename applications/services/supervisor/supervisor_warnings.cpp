/* The warning table, the choice of the topmost warning and its drawing, and the System layer's
 * input callback. */
#include <cstdio>

#include "graphics/display.h"
#include "graphics/obj.h"
#include "graphics/style.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "supervisor_i.h"
#include "widget.h"

namespace {

// Tracks the active warnings as bits of one mask and shows only the one with the lowest type
// number, on both displays. Adding or removing a warning changes its bit, picks the topmost again
// and copies that row's OK action and input lock into the GUI state. The input callback reads
// those fields and posts events, while the confirm functions turn a first OK into a question and a
// second one into the action. The mask and these fields are changed under the GUI lock.
constexpr lv_opa_t kBackgroundOpacity = 0xE5;
constexpr int32_t kBackLineSpacing = 4;

constexpr SupervisorTexts kConfirmFormat = {
    "Erase all data?\nOK again: yes",
    "All data on the card will be lost\nPress OK again to format\nBack: cancel",
};

} // namespace

// A row's index is both its warning type and its priority, so the order must follow the enum:
// battery not ready, at index 0, hides whatever comes after it. A row with a null OK action
// ignores the OK key. A row that has one also needs the confirm texts, which the first OK puts on
// the labels.
const SupervisorWarning supervisor_warnings[SupervisorWarningTypeMax] = {
    /* SupervisorWarningTypeBatteryNotReady */ {SupervisorWarningStyleTextOnly,
        {"Battery not present\nConnect battery", "Battery not present\nPlease connect battery\n>_<"}, {}, true,
        nullptr, {}},
    /* SupervisorWarningTypeBatteryCritical */ {SupervisorWarningStyleTextOnly,
        {"Connect charger\nPower off in 30 sec.", "Battery critical\nPlease connect charger\nPower off in 30 sec."},
        {}, false, nullptr, {}},
    /* SupervisorWarningTypeRebooting */ {SupervisorWarningStyleTextAndImage,
        {"Restarting device...", "Restarting device..."},
        {"/ext/apps_assets/shared/animations/spinner_front_8x8.anim",
            "/ext/apps_assets/shared/animations/spinner_back_16x16.anim"},
        true, nullptr, {}},
    /* SupervisorWarningTypeStorageNoPartitions */ {SupervisorWarningStyleTextOnly,
        {"No partitions\nPress OK to format", "Incorrect partitions\nPress OK to format\nDevice will reboot"}, {},
        true, supervisor_action_make_filesystem, kConfirmFormat},
    /* SupervisorWarningTypeStorageNoBackup */ {SupervisorWarningStyleTextOnly,
        {"Backup corrupted\nPress OK to format", "Backup partition corrupted\nPress OK to format\nDevice will reboot"},
        {}, true, supervisor_action_format_backup, kConfirmFormat},
    /* SupervisorWarningTypeStorageNoExternal */ {SupervisorWarningStyleTextOnly,
        {"Partition corrupted\nPress OK to format", "Main partition corrupted\nPress OK to format\nDevice will reboot"},
        {}, true, supervisor_action_format_external, kConfirmFormat},
    /* SupervisorWarningTypeBatteryLow */ {SupervisorWarningStyleTextOnly, {"Battery low", "Battery low"}, {}, false,
        nullptr, {}},
    /* SupervisorWarningTypeIntercomError */ {SupervisorWarningStyleTextOnly,
        {"Intercom error\nReboot device", "Intercom error\nPlease reboot the device"}, {}, true, nullptr, {}},
};

namespace {

/* A label centred on the root, as large as its text plus half the root on every side, so that
 * its dimmed background covers the display whatever the text. */
Label* label_create(Widget* root, GuiDisplayId display) {
    // Halves are rounded down: a display 161 pixels wide gives 80 of padding per side, 160 in all,
    // and the width of the text makes up the last pixel.
    lv_display_t* disp = lv_obj_get_display(root);
    int32_t half_width = lv_display_get_horizontal_resolution(disp) / 2;
    int32_t half_height = lv_display_get_vertical_resolution(disp) / 2;
    Label* label = label_alloc(root);
    Widget* widget = label_get_base(label);
    widget_set_padding(widget, half_width, half_width, half_height, half_height);
    widget_set_align(widget, AlignCenter);
    widget_set_background_color(widget, Color{0, 0, 0, kBackgroundOpacity});
    label_set_text_align(label, TextAlignCenter);
    if(display == GuiDisplayIdBack) label_set_line_spacing(label, kBackLineSpacing);
    return label;
}

StatusView* status_view_create(Widget* root) {
    StatusView* view = status_view_alloc(root);
    widget_set_background_color(status_view_get_base(view), Color{0, 0, 0, kBackgroundOpacity});
    return view;
}

// Brings both displays in line with the row: the widget its style needs is created or reused, and
// the other one is freed. A null row matches neither style, so both widgets go and nothing stays
// on the layer. Call it with the GUI lock held.
void render(Supervisor* supervisor, const SupervisorWarning* row) {
    SupervisorGui* sgui = &supervisor->gui;
    for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
        auto display = GuiDisplayId(d);
        Widget* root = gui_layer_get_root_widget(gui_get_layer(sgui->gui, GuiLayerIdSystem), display);
        const char* text = nullptr;
        if(row) {
            text = display == GuiDisplayIdFront ? row->text.front : row->text.back;
            // A row must fill the text of both displays, whatever its style; a missing one stops
            // here.
            mivo_check(text != nullptr);
        }
        bool text_only = row && row->style == SupervisorWarningStyleTextOnly;
        bool with_image = row && row->style == SupervisorWarningStyleTextAndImage;
        if(text_only) {
            if(!sgui->label[d]) sgui->label[d] = label_create(root, display);
            label_set_text(sgui->label[d], text);
        } else if(sgui->label[d]) {
            label_free(sgui->label[d]);
            // The null marks the slot as empty, so that the next text warning creates a new label
            // instead of writing to the freed one.
            sgui->label[d] = nullptr;
        }
        if(with_image) {
            const char* image = display == GuiDisplayIdFront ? row->image.front : row->image.back;
            // Checked only for the image style, which is why text-only rows can leave their images
            // empty.
            mivo_check(image != nullptr);
            if(!sgui->status_view[d]) sgui->status_view[d] = status_view_create(root);
            status_view_set_icon(sgui->status_view[d], image);
            status_view_set_primary_text(sgui->status_view[d], text);
        } else if(sgui->status_view[d]) {
            status_view_free(sgui->status_view[d]);
            sgui->status_view[d] = nullptr;
        }
    }
}

void update(Supervisor* supervisor, SupervisorWarningType type, bool set) {
    // Keeps both the shift and the table index below in range.
    mivo_check(type < SupervisorWarningTypeMax);
    SupervisorGui* sgui = &supervisor->gui;
    gui_lock(sgui->gui);
    if(set) {
        // Warnings are not counted: adding one twice sets the same bit, and a single remove clears
        // it. With types 0 and 3 active the mask is 0x9, and type 3 appears once type 0 is
        // removed.
        sgui->current_warnings |= 1u << type;
    } else {
        sgui->current_warnings &= ~(1u << type);
    }
    SupervisorWarningType top = supervisor_warning_topmost(supervisor);
    // With an empty mask the topmost is the Max value, which has no row; the null row then clears
    // the lock, the action and the widgets.
    const SupervisorWarning* row = top < SupervisorWarningTypeMax ? &supervisor_warnings[top] : nullptr;
    /* A question asked for one warning is not carried over to another. */
    if(!row || row->ok_callback != sgui->ok_callback) sgui->confirming = false;
    sgui->input_locked = row && row->input_locked;
    sgui->ok_callback = row ? row->ok_callback : nullptr;
    // While a question is open, drawing would put the row's own text over it. A lower-priority
    // warning that arrives meanwhile leaves the action unchanged, so the question stays; battery
    // critical has no action, so it ends the question and is drawn.
    if(!sgui->confirming) render(supervisor, row);
    gui_unlock(sgui->gui);
}

} // namespace

// Scans from bit 0, so a mask of 0x48 gives type 3, not 6. An empty mask gives
// SupervisorWarningTypeMax, which must not be used as a table index. Takes no lock itself.
SupervisorWarningType supervisor_warning_topmost(const Supervisor* supervisor) {
    for(uint8_t type = 0; type < SupervisorWarningTypeMax; type++) {
        if(supervisor->gui.current_warnings & (1u << type)) return SupervisorWarningType(type);
    }
    return SupervisorWarningTypeMax;
}

void supervisor_warning_add(Supervisor* supervisor, SupervisorWarningType type) {
    update(supervisor, type, true);
}

void supervisor_warning_remove(Supervisor* supervisor, SupervisorWarningType type) {
    update(supervisor, type, false);
}

void supervisor_labels_set_text(Supervisor* supervisor, const char* front, const char* back) {
    SupervisorGui* sgui = &supervisor->gui;
    gui_lock(sgui->gui);
    // Without a text warning on screen the call does nothing. The new texts last until the next
    // render, which writes the table's texts again.
    if(sgui->label[GuiDisplayIdFront] && sgui->label[GuiDisplayIdBack]) {
        label_set_text(sgui->label[GuiDisplayIdFront], front);
        label_set_text(sgui->label[GuiDisplayIdBack], back);
    }
    gui_unlock(sgui->gui);
}

void supervisor_confirm_or_run(Supervisor* supervisor) {
    SupervisorGui* sgui = &supervisor->gui;
    gui_lock(sgui->gui);
    SupervisorOkCallback action = sgui->ok_callback;
    // Decided before the flag is set below, so one press cannot both ask and run.
    bool run = action && sgui->confirming;
    // A non-null action means that some warning is topmost, since update sets both under the same
    // lock; the table index is therefore in range.
    if(action && !sgui->confirming) {
        /* The first press only asks: a format erases the card. */
        const SupervisorWarning* row = &supervisor_warnings[supervisor_warning_topmost(supervisor)];
        sgui->confirming = true;
        if(sgui->label[GuiDisplayIdFront] && sgui->label[GuiDisplayIdBack]) {
            label_set_text(sgui->label[GuiDisplayIdFront], row->confirm.front);
            label_set_text(sgui->label[GuiDisplayIdBack], row->confirm.back);
        }
    }
    gui_unlock(sgui->gui);
    // Called after unlocking, so that the GUI is not held up for as long as the action runs.
    if(run) action(supervisor);
}

void supervisor_confirm_cancel(Supervisor* supervisor) {
    SupervisorGui* sgui = &supervisor->gui;
    gui_lock(sgui->gui);
    bool was = sgui->confirming;
    sgui->confirming = false;
    SupervisorWarningType top = supervisor_warning_topmost(supervisor);
    // Puts the warning's own text back over the question. If no question was open, for instance
    // because another warning has ended it, nothing is redrawn.
    if(was && top < SupervisorWarningTypeMax) render(supervisor, &supervisor_warnings[top]);
    gui_unlock(sgui->gui);
}

/* GUI thread, GUI lock held: only marks the press pending, so the GUI never waits for the
 * supervisor, which may itself be waiting for the GUI lock. */
bool supervisor_input_callback(const InputEvent* event, void* context) {
    mivo_check(event != nullptr && context != nullptr);
    auto* supervisor = static_cast<Supervisor*>(context);
    SupervisorGui* sgui = &supervisor->gui;
    if(sgui->ok_callback && event->type == InputTypePress) {
        if(event->key == InputKeyOk) {
            mivo_event_loop_set_custom_event(supervisor->event_loop, SupervisorPendingOkPressed);
            return true;
        }
        if(event->key == InputKeyBack && sgui->confirming) {
            mivo_event_loop_set_custom_event(supervisor->event_loop, SupervisorPendingBackPressed);
        }
    }
    // Back during a question ends here too; the rows with an OK action all lock the input, so the
    // result is still true.
    return sgui->input_locked;
}
