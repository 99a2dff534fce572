/* An invitation to press Start: a wave runs over the screen every 3 s and nudges its target
 * widget along; pressing Start pushes the target down until the key is let go. */
#pragma once

#include "widget.h"

typedef void (*PromptOverlayCallback)(void* context);
typedef struct PromptOverlay PromptOverlay;

PromptOverlay* prompt_overlay_alloc(Widget* parent);
void prompt_overlay_free(PromptOverlay* overlay);
Widget* prompt_overlay_get_base(PromptOverlay* overlay);
void prompt_overlay_set_animation_target(PromptOverlay* overlay, Widget* target);
/* Called once per wave, on the GUI thread with the lock held. */
void prompt_overlay_set_callback(PromptOverlay* overlay, PromptOverlayCallback callback, void* context);
