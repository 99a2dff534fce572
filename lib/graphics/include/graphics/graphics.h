/*
 * The graphics library: one include for everything.
 *
 * A retained-mode library for small displays: objects in a tree, styled and laid out, redrawn
 * into each display's frame buffer by a software renderer when they change. See the headers for
 * each part; the library starts with lv_init and is used under lv_lock.
 */
#pragma once

#include "graphics/anim.h"
#include "graphics/color.h"
#include "graphics/config.h"
#include "graphics/display.h"
#include "graphics/draw.h"
#include "graphics/draw_buf.h"
#include "graphics/draw_sw.h"
#include "graphics/event.h"
#include "graphics/flex.h"
#include "graphics/group.h"
#include "graphics/init.h"
#include "graphics/log.h"
#include "graphics/mem.h"
#include "graphics/obj.h"
#include "graphics/obj_class.h"
#include "graphics/os.h"
#include "graphics/scroll.h"
#include "graphics/style.h"
#include "graphics/theme.h"
#include "graphics/timer.h"
#include "graphics/types.h"

/* Widgets, fonts, images and files. */
#if __has_include("graphics/font.h")
#include "graphics/font.h"
#endif
#if __has_include("graphics/fs.h")
#include "graphics/fs.h"
#endif
#if __has_include("graphics/image_decoder.h")
#include "graphics/image_decoder.h"
#endif
#if __has_include("graphics/image_cache.h")
#include "graphics/image_cache.h"
#endif
#if __has_include("graphics/label.h")
#include "graphics/label.h"
#endif
#if __has_include("graphics/image.h")
#include "graphics/image.h"
#endif
#if __has_include("graphics/bar.h")
#include "graphics/bar.h"
#endif
#if __has_include("graphics/canvas.h")
#include "graphics/canvas.h"
#endif
#if __has_include("graphics/qrcode.h")
#include "graphics/qrcode.h"
#endif
#if __has_include("graphics/span.h")
#include "graphics/span.h"
#endif
#if __has_include("graphics/widgets.h")
#include "graphics/widgets.h"
#endif
