/*
 * The frame of a system menu (the apps menu, the settings menu): one event loop with an input
 * queue (short Back presses from the GUI) and an event queue (codes from GUI callbacks and the
 * loader's signals), and two scenes on a window per display, with a navigation bar above the
 * back window.
 *
 * Start shows a title card on each display (the front one animated, with a background animation
 * a second in and every five seconds after); Ok or Start leads to Main, Back does nothing (the
 * menu is left with the mode switch). Main shows a menu on each display, filled by the menu
 * itself; the front menu's items report the chosen index to the menu on its own thread, and Back
 * returns to Start. The loader's AboutToExit plays the front card's exit animation.
 *
 * GUI-side puts into a full queue wait a bounded time and drop (with a log line) instead of
 * stalling every display.
 */
#pragma once

#include <atomic>
#include <cstdint>

#include "anim_title_card.h"
#include "gui.h"
#include "menu.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "modules/flex_layout.h"
#include "modules/title_card.h"
#include "nav_bar.h"
#include "scene_manager.h"

struct MenuFrame;

typedef struct {
    const char* tag;        /* log tag */
    const char* title;      /* on both title cards and the navigation bar */
    const char* front_icon; /* the front title card's animation */
    const char* back_icon;  /* the back title card's picture */
    const char* nav_image;  /* the navigation bar's header picture */
    uint32_t queue_depth;   /* of each queue */
    int32_t nav_height;
    int32_t nav_padding_bottom; /* the bar's left padding is 1, its right and top 0 */
    int32_t back_spacing;       /* between the bar and the back window; 0: the layout's own */
    /* App thread, entering Main: fills the frame's two (empty) menus, under the GUI lock it takes
     * itself. The front items take menu_frame_on_item with the frame as context. */
    void (*fill)(MenuFrame* frame, void* context);
    /* App thread: the front item `index` was chosen in Main. */
    void (*chosen)(MenuFrame* frame, uint32_t index, void* context);
} MenuFrameConfig;

struct MenuFrame {
    const MenuFrameConfig* config;
    void* context;
    MivoEventLoop* event_loop;
    MivoMessageQueue* input_queue;
    MivoMessageQueue* event_queue;
    Gui* gui;
    SceneManager* scene_manager;
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    Widget* back_scene_window;
    /* Start */
    AnimTitleCard* front_card;
    TitleCard* back_card;
    MivoEventLoopTimer* background_timer;
    bool entered_before;
    /* Main */
    Menu* front_menu;
    Menu* back_menu;
    std::atomic<uint32_t> chosen_item;
};

/* Runs the menu on the calling thread until Exit: Start, with Main on top at once when
 * `open_on_main`; `context` goes to the config's callbacks. */
void menu_frame_run(const MenuFrameConfig* config, bool open_on_main, void* context);

/* GUI thread: the callback of the front menu's items (context: the frame). */
void menu_frame_on_item(uint32_t index, void* context);
