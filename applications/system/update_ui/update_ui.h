/* The update screen. While an update session downloads or prepares a bundle, it takes over both
 * displays on the GUI's System layer and takes all input: download progress (Back cancels the
 * download), a spinner while the bundle is checked and unpacked, and a failure view that closes
 * after 4 s or on Back. */
#pragma once

/* Start-up hook: follows the updater's update state for the life of the firmware and starts the
 * screen thread "UpdateUi" when a session begins its first download, check or unpack. Waits for
 * the record "updater". */
void update_ui_startup(void);
