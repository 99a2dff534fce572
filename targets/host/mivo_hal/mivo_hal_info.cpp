/*
 * Walks the version record, USB address, chip id and OTP values in a fixed order and passes each
 * one to the caller's callback as a key and a text value. One context carries the scratch strings,
 * the separator and the last flag through the property_value_out calls, so their order is the
 * order of the output. Byte arrays first pass through a short-lived HexText, which owns the string
 * that the call reads.
 */
#include "mivo_hal_info.h"

#include "mivo/core/string.h"
#include "mivo_hal_version.h"
#include "toolbox/hex/hex.h"
#include "version/version.h"

namespace {

/* Hex text of `bytes`, or "null" when there are none. */
class HexText {
public:
    // A null pointer is legal and gives the literal text null, so a value that is absent still
    // yields a pair. The length counts only when bytes is set.
    HexText(const uint8_t* bytes, size_t length) : text_(mivo_string_alloc()) {
        if(bytes) {
            hex_bytes_to_string(bytes, length, text_);
        } else {
            mivo_string_set_str(text_, "null");
        }
    }
    ~HexText() { mivo_string_free(text_); }
    // The object owns text_, and a copy would free the same string twice.
    HexText(const HexText&) = delete;
    HexText& operator=(const HexText&) = delete;
    const char* c_str() const { return mivo_string_get_cstr(text_); }

private:
    MivoString* text_;
};

const char* bool_text(bool value) {
    return value ? "true" : "false";
}

} // namespace

void mivo_hal_info_get(PropertyValueCallback out, char sep, void* context) {
    const Version* version = version_get();
    // Checked before the scratch strings exist, so this early return has nothing to free.
    if(!version) return;

    PropertyValueContext ctx = {mivo_string_alloc(), mivo_string_alloc(), out, sep, false, context};
    const bool dotted = sep == '.';

    // With a dot the hash sits beside the dirty flag, as u5.firmware.commit.hash and
    // u5.firmware.commit.dirty. With an underscore it goes directly under u5_firmware_commit. The
    // branch name follows the same pattern.
    if(dotted) {
        property_value_out(&ctx, nullptr, 4, "u5", "firmware", "commit", "hash", version_get_githash(version));
        property_value_out(&ctx, nullptr, 4, "u5", "firmware", "branch", "name", version_get_gitbranch(version));
    } else {
        property_value_out(&ctx, nullptr, 3, "u5", "firmware", "commit", version_get_githash(version));
        property_value_out(&ctx, nullptr, 3, "u5", "firmware", "branch", version_get_gitbranch(version));
    }
    // The number says how many of the following strings form the key, here 4, and what remains is
    // the value. A null format goes with a value that is already text. The count must match, or a
    // value would be taken as a key part.
    property_value_out(&ctx, nullptr, 4, "u5", "firmware", "commit", "dirty",
        bool_text(version_get_dirty_flag(version)));
    property_value_out(&ctx, nullptr, 3, "u5", "firmware", "version", version_get_version(version));
    property_value_out(&ctx, nullptr, 3, "u5", "firmware", "builddate", version_get_builddate(version));
    property_value_out(&ctx, "%d", 3, "u5", "firmware", "target", int(version_get_target(version)));
    property_value_out(&ctx, "%d", 4, "u5", "firmware", "api", "major", 0);
    property_value_out(&ctx, "%d", 4, "u5", "firmware", "api", "minor", 0);
    property_value_out(&ctx, nullptr, 4, "u5", "firmware", "origin", "fork", version_get_firmware_origin(version));
    property_value_out(&ctx, nullptr, 4, "u5", "firmware", "origin", "git", version_get_git_origin(version));

    const uint8_t* mac = mivo_hal_version_get_usb_mac();
    // Six bytes, each as two lowercase digits: 0x0A prints as 0a.
    property_value_out(&ctx, "%02x:%02x:%02x:%02x:%02x:%02x", 3, "u5", "usb", "mac", mac[0], mac[1],
        mac[2], mac[3], mac[4], mac[5]);
    {
        HexText uid(mivo_hal_version_uid(), mivo_hal_version_uid_size());
        property_value_out(&ctx, nullptr, 3, "u5", "hardware", "uid", uid.c_str());
    }

    property_value_out(&ctx, nullptr, 3, "u5", "otp1", "valid", bool_text(mivo_hal_version_is_otp_valid(1)));
    property_value_out(&ctx, nullptr, 3, "u5", "otp1", "model", mivo_hal_version_get_model_code());
    property_value_out(&ctx, "%d", 3, "u5", "otp1", "version", int(mivo_hal_version_get_hw_version()));
    property_value_out(&ctx, "%d", 3, "u5", "otp1", "target", int(mivo_hal_version_get_hw_target_otp()));
    property_value_out(&ctx, "%d", 3, "u5", "otp1", "body", int(mivo_hal_version_get_hw_body()));
    property_value_out(&ctx, "%d", 3, "u5", "otp1", "connect", int(mivo_hal_version_get_hw_connect()));
    property_value_out(&ctx, nullptr, 4, "u5", "otp1", "version", "code", mivo_hal_version_get_hw_version_code());
    // The cast makes the argument match %lu whatever integer type the timestamp has on the host.
    property_value_out(&ctx, "%lu", 3, "u5", "otp1", "timestamp", (unsigned long)mivo_hal_version_get_hw_timestamp());

    property_value_out(&ctx, nullptr, 3, "u5", "otp2", "valid", bool_text(mivo_hal_version_is_otp_valid(2)));
    property_value_out(&ctx, "%d", 3, "u5", "otp2", "color", int(mivo_hal_version_get_hw_color()));
    property_value_out(&ctx, "%d", 3, "u5", "otp2", "region", int(mivo_hal_version_get_hw_region()));
    property_value_out(&ctx, "%lu", 3, "u5", "otp2", "timestamp", (unsigned long)mivo_hal_version_get_hw_timestamp_qc());

    property_value_out(&ctx, nullptr, 3, "u5", "otp3", "valid", bool_text(mivo_hal_version_is_otp_valid(3)));
    property_value_out(&ctx, "%d", 3, "u5", "otp3", "curve", int(mivo_hal_version_get_sign_curve()));
    {
        HexText key(mivo_hal_version_get_sign_pubkey(), mivo_hal_version_get_sign_pubkey_size());
        property_value_out(&ctx, nullptr, 3, "u5", "otp3", "pubkey", key.c_str());
    }

    property_value_out(&ctx, nullptr, 3, "u5", "otp4", "valid", bool_text(mivo_hal_version_is_otp_valid(4)));
    {
        HexText uid(mivo_hal_version_get_otp_mcu_uid(), mivo_hal_version_uid_size());
        property_value_out(&ctx, nullptr, 4, "u5", "otp4", "mcu", "uid", uid.c_str());
    }
    {
        HexText signature(mivo_hal_version_get_otp1_signature(), mivo_hal_version_get_signature_size());
        property_value_out(&ctx, nullptr, 4, "u5", "otp4", "otp1", "sig", signature.c_str());
    }
    {
        HexText signature(mivo_hal_version_get_otp2_signature(), mivo_hal_version_get_signature_size());
        // Set before the call, since the callback receives the flag with this pair. A pair added
        // after this one must take the assignment with it.
        ctx.last = true;
        property_value_out(&ctx, nullptr, 4, "u5", "otp4", "otp2", "sig", signature.c_str());
    }

    mivo_string_free(ctx.key);
    mivo_string_free(ctx.value);
}
