/*
 * The animated title card: an icon animation and a title in a centred row, which bob on the wave
 * of the background animation "wave_invitation_72x16.anim" while it plays. 100% x 100%.
 */
#pragma once

#include "anim_player.h"

#define ANIM_TITLE_CARD_WAVE_PATH "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim"

typedef struct AnimTitleCard AnimTitleCard;

AnimTitleCard* anim_title_card_alloc(Widget* parent);
void anim_title_card_free(AnimTitleCard* card);
Widget* anim_title_card_get_base(AnimTitleCard* card);

/* Loads the icon animation, paused. pre: path not NULL. */
void anim_title_card_set_icon(AnimTitleCard* card, const char* path);
/* pre: text not NULL. */
void anim_title_card_set_title(AnimTitleCard* card, const char* text);
/* Shows the wave and plays it once from its start. */
void anim_title_card_run_background_anim(AnimTitleCard* card);
/* Plays the icon's section once. */
void anim_title_card_run_icon_anim(AnimTitleCard* card, const char* section);
