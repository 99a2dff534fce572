/* The updater service's public face (record "updater"). This header so far holds what the apps
 * that pause automatic updates need; the service itself provides the functions.
 *
 * Automatic updates can be paused and the pauses nest: every pause is matched by one resume. */
#pragma once

#define UPDATER_RECORD "updater"

typedef struct Updater Updater;

/* pre: updater not NULL. */
void updater_pause_autoupdates(Updater* updater);
void updater_resume_autoupdates(Updater* updater);
