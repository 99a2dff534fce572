/* The broker configuration's JSON form, and the service's settings and state files as it reads
 * them from its data folder (an invalid file gives the defaults; a token is read back sealed or
 * plain, and a foreign or damaged sealed one is refused; the broker bound to the token opens only
 * from its sealed form). */
#include <cstring>

#include "mqtt_fixture.h"
#include "mqtt_i.h"
#include "sealed_forms.h"

using namespace mqtt_test;

namespace {

// Feeds configuration texts and stored files to the MQTT service's readers and checks what they
// make of them, without connecting to a broker. The text tests call the parser, the validity check
// and the serializer directly. The file tests write a file from the host side and load it as the
// service would, and some then look at the file again, because loading or saving can change its
// contents. For a token two questions are kept apart: whether it can be read at all, and which
// broker it may be sent to.
TEST(MqttConfigText, EachTextGetsItsVerdict) {
    struct Case {
        const char* text;
        bool valid;
        MqttClientCertType type;
    };
    // Each refused text breaks one rule: an unknown certificate type, an unsupported scheme, a
    // missing member, a member of the wrong type, a root that is not an object, or no text at all.
    // In the length cases the scheme takes 8 characters, so 56 more still fit and 57 do not.
    const Case cases[] = {
        {R"({"server_url":"default","client_cert_type":"default","ignore_server_cert":false})", true,
            MqttClientCertTypeDefault},
        {R"({"server_url":"mqtt://10.0.2.2:1883","client_cert_type":"none","ignore_server_cert":true})", true,
            MqttClientCertTypeNone},
        {R"({"server_url":"mqtts://b.example:8883","client_cert_type":"custom","ignore_server_cert":false})", true,
            MqttClientCertTypeCustom},
        {R"({"server_url":"mqtts://b.example","client_cert_type":"other","ignore_server_cert":false})", false, {}},
        {R"({"server_url":"http://b.example","client_cert_type":"none","ignore_server_cert":false})", false, {}},
        {R"({"server_url":"mqtts://b.example","client_cert_type":"none"})", false, {}},
        {R"({"server_url":"mqtts://b.example","client_cert_type":"none","ignore_server_cert":"no"})", false, {}},
        {R"({"server_url":7,"client_cert_type":"none","ignore_server_cert":false})", false, {}},
        {R"(["mqtts://b.example"])", false, {}},
        {"", false, {}},
        /* 64 characters fit; 65 do not. */
        {R"({"server_url":"mqtts://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","client_cert_type":"none","ignore_server_cert":false})",
            true, MqttClientCertTypeNone},
        {R"({"server_url":"mqtts://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","client_cert_type":"none","ignore_server_cert":false})",
            false, {}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Filled in beforehand so that a refused text can be seen to leave the caller's
        // configuration alone.
        MqttConfig config = {"unchanged", MqttClientCertTypeCustom, true};
        ASSERT_EQ(mqtt_config_deserialize(c.text, &config), c.valid);
        if(!c.valid) {
            EXPECT_STREQ(config.server_url, "unchanged");
            continue;
        }
        EXPECT_EQ(config.client_cert_type, c.type);
        /* And back to the same text. */
        MivoString* text = mivo_string_alloc();
        mqtt_config_serialize(&config, text);
        // The comparison is exact, so the accepted texts above have to keep the serializer's
        // member order and its lack of spaces.
        EXPECT_STREQ(mivo_string_get_cstr(text), c.text);
        mivo_string_free(text);
    }
}

// Loads the files under the service's own name, so that its data folder is the one read. The
// structures start zeroed, so a field the loader does not fill reads as empty.
class MqttFilesTest : public MqttServiceTest {
protected:
    MqttSettings load_settings() {
        MqttSettings out = {};
        run_as("mqtt", [&] { mqtt_settings_load(&out); });
        return out;
    }
    MqttSavedState load_state() {
        MqttSavedState out = {};
        run_as("mqtt", [&] { mqtt_saved_state_load(&out); });
        return out;
    }
};

// mqtt_config_read() checks only the form and the member types, so an http address gets through it
// and is refused by mqtt_config_is_valid(). mqtt_config_deserialize() refuses both kinds.
TEST(MqttConfigText, ReadingLeavesTheValuesToTheCheckAndRefusesDeepNesting) {
    MqttConfig config = {};
    EXPECT_TRUE(mqtt_config_read(R"({"server_url":"http://x","client_cert_type":"none","ignore_server_cert":true})",
        &config));
    EXPECT_STREQ(config.server_url, "http://x");
    EXPECT_FALSE(mqtt_config_is_valid(&config));
    // A thousand open brackets must be turned down, not followed one level at a time until the
    // stack runs out.
    const std::string deep(1000, '[');
    EXPECT_FALSE(mqtt_config_read(deep.c_str(), &config));
    EXPECT_FALSE(mqtt_config_deserialize(deep.c_str(), &config));
}

TEST_F(MqttFilesTest, AnInvalidSettingsFileGivesTheDefaults) {
    // An unknown certificate type, an unsupported scheme, a string in place of the object, and a
    // text cut off in the middle.
    const char* files[] = {
        R"({"version": 1, "values": {"config": {"server_url": "mqtts://b.example", "client_cert_type": "other", "ignore_server_cert": false}}})",
        R"({"version": 1, "values": {"config": {"server_url": "ftp://b.example", "client_cert_type": "none", "ignore_server_cert": false}}})",
        R"({"version": 1, "values": {"config": "mqtts://b.example"}})",
        R"({"version": 1, "values": {"config": {"server_url": "mqtts://b.ex)",
    };
    for(const char* file : files) {
        SCOPED_TRACE(file);
        put_host_file(kSettingsFile, file);
        const MqttSettings s = load_settings();
        // One bad member discards the whole configuration: the first file has a usable address,
        // and that is not kept either.
        EXPECT_STREQ(s.config.server_url, "default");
        EXPECT_EQ(s.config.client_cert_type, MqttClientCertTypeDefault);
        EXPECT_FALSE(s.config.ignore_server_cert);
    }
    // A good file at the same path does load, so the defaults above came from refusing the
    // contents and not from a file that was never found.
    write_config("mqtts://b.example:8883", "custom");
    const MqttSettings s = load_settings();
    EXPECT_STREQ(s.config.server_url, "mqtts://b.example:8883");
    EXPECT_EQ(s.config.client_cert_type, MqttClientCertTypeCustom);
}

TEST_F(MqttFilesTest, TheTokenIsSavedSealedReadBackAndAChangedSealIsRefused) {
    MqttSavedState state = {};
    snprintf(state.client_id, sizeof(state.client_id), "zoltbar-0123456789abcdef");
    snprintf(state.session_id, sizeof(state.session_id), "s-1");
    snprintf(state.user_id, sizeof(state.user_id), "u-1");
    snprintf(state.email, sizeof(state.email), "a@b.c");
    // The capital at the front makes "Tttt" a mark to search the saved file for.
    std::string token(512, 't');
    token[0] = 'T';
    // One byte more than the length, to copy the terminating zero as well.
    memcpy(state.token, token.c_str(), token.size() + 1);
    bool saved = false;
    run_as("mqtt", [&] { saved = mqtt_saved_state_save(&state); });
    ASSERT_TRUE(saved);
    std::string file = host_file(kStateFile);
    EXPECT_EQ(file.find("Tttt"), std::string::npos);
    EXPECT_STREQ(load_state().token, token.c_str());

    /* One character of the sealed form changed: no token at all. */
    const size_t at = file.find("enc2:");
    ASSERT_NE(at, std::string::npos);
    // Position 20 is past the five characters of the prefix, inside the sealed data. Choosing
    // between A and B makes sure that the character really changes.
    file[at + 20] = file[at + 20] == 'A' ? 'B' : 'A';
    put_host_file(kStateFile, file);
    EXPECT_STREQ(load_state().token, "");
    // Only the token is dropped; the other saved values are still read.
    EXPECT_STREQ(load_state().session_id, "s-1");

    /* An old plain value is taken as it is. */
    write_linked_state("s-2", "plain-token");
    EXPECT_STREQ(load_state().token, "plain-token");
}

TEST_F(MqttFilesTest, ATokenSealedWithTheChipIdOrInClearIsSealedAnewWithTheDeviceKeyWhenLoaded) {
    const struct {
        const char* name;
        std::string stored;
    } cases[] = {
        {"chip-id seal", sealed_forms::chip_id_seal("mqtt token v1", "tok-from-before")},
        {"plain", "tok-from-before"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes the whole file again, so the second case does not start from what loading the
        // first one left behind.
        write_linked_state("s-3", c.stored);
        EXPECT_STREQ(load_state().token, "tok-from-before");
        /* No save in between: loading alone leaves the file in this device's form. */
        const std::string file = host_file(kStateFile);
        // For the sealed case this looks for the old seal, for the plain one for the token itself;
        // neither may remain.
        EXPECT_EQ(file.find(c.stored), std::string::npos) << file;
        // The tab is how the saved file separates a name from its value, so a match also shows
        // that the file was written anew.
        EXPECT_NE(file.find("\"token\":\t\"enc2:"), std::string::npos) << file;
        EXPECT_NE(file.find("\"session_id\":\t\"s-3\""), std::string::npos) << file;
        // Loaded a second time, now from the new form, to show that resealing kept the token.
        EXPECT_STREQ(load_state().token, "tok-from-before");
    }

    /* Another device's token: none here, the rest of the state kept. */
    write_linked_state("s-4", sealed_forms::foreign_seal("tok-elsewhere"));
    EXPECT_STREQ(load_state().token, "");
    EXPECT_STREQ(load_state().session_id, "s-4");
}

TEST_F(MqttFilesTest, ATokenGoesOnlyToTheBrokerItsSealedBindingNames) {
    const std::string a = "mqtts://a.example:8883";
    // Differs from the first address only in its port, which is enough to make it another broker.
    const std::string b = "mqtts://a.example:8884";
    char plain_binding[MQTT_BINDING_SIZE];
    // The binding is made from the address and the token together, so one made for another token
    // does not fit even at the right broker.
    mqtt_token_binding(a.c_str(), "tok-1", plain_binding);
    std::string damaged = sealed_binding(a, "tok-1");
    damaged[20] = damaged[20] == 'A' ? 'B' : 'A';
    struct Case {
        const char* what;
        std::string broker; /* the stored value; "none" leaves the member out */
        std::string url;
        bool bound;
    };
    // Only two cases are bound: a sealed binding with the same address and token, and a file
    // without a binding used with the default server. A binding that is present but plain, foreign
    // or damaged does not fall back to the rule for old files.
    const Case cases[] = {
        {"its issuer", sealed_binding(a, "tok-1"), a, true},
        {"another port", sealed_binding(a, "tok-1"), b, false},
        {"the maker's cloud", sealed_binding(a, "tok-1"), MQTT_DEFAULT_SERVER_URL, false},
        {"a binding kept from another token", sealed_binding(a, "tok-0"), a, false},
        {"an old file, at the maker's cloud", "none", MQTT_DEFAULT_SERVER_URL, true},
        {"an old file, elsewhere", "none", a, false},
        {"a plain binding", plain_binding, a, false},
        {"another device's binding", sealed_forms::foreign_seal(plain_binding), a, false},
        {"a damaged binding", damaged, a, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = "{\"version\": 1, \"values\": {\"client_id\": \"zoltbar-0000000000000001\", "
                           "\"session_id\": \"s-1\", \"user_id\": \"u-1\", \"email\": \"a@b.c\", "
                           "\"token\": \"tok-1\"";
        if(c.broker != "none") file += ", \"broker\": \"" + c.broker + "\"";
        // The braces added here close both the values and the whole object, after the optional
        // member.
        put_host_file(kStateFile, file + "}}");
        const MqttSavedState state = load_state();
        // The token loads in every case, whatever its binding; the refusal comes only when it is
        // asked about a particular broker.
        EXPECT_STREQ(state.token, "tok-1");
        EXPECT_EQ(mqtt_token_is_bound_to(&state, c.url.c_str()), c.bound);
    }

    /* Saved and read back, the binding stays with its token, and the file shows no broker. */
    write_linked_state("s-1", "tok-1", a);
    MqttSavedState state = load_state();
    bool saved = false;
    // Saves the state just as it was loaded, so the binding has to survive the round trip without
    // the address being given again.
    run_as("mqtt", [&] { saved = mqtt_saved_state_save(&state); });
    ASSERT_TRUE(saved);
    EXPECT_EQ(host_file(kStateFile).find("a.example"), std::string::npos) << host_file(kStateFile);
    state = load_state();
    EXPECT_TRUE(mqtt_token_is_bound_to(&state, a.c_str()));
    // The port still counts after the round trip.
    EXPECT_FALSE(mqtt_token_is_bound_to(&state, b.c_str()));
}

} // namespace
