/*
 * Keeps the one live ReplayGain record and gives it out through a service object and a set of free
 * functions that share it. Readers get a copy made under the lock. A change has to come from the
 * main thread, replaces the record and then goes on to the playback engine. The configuration code
 * reads and writes the same record as a stream, and loading it that way does not call the engine.
 * Panel and dialog requests are passed on, with panel state travelling by window message.
 */
#include "playback/replaygain_settings_service.h"

#include "foundation/fs/stream_forms.h"
#include "foundation/fs/config_variable.h"
#include "foundation/services/main_thread.h"
#include "foundation/services/service_registry.h"
#include "foundation/kpl/critical_section.h"
#include "playback/replaygain_engine_link.h"
#include "playback/replaygain_settings_dialog.h"


namespace {

// {C70F0A8C-3CD5-4BA9-88CD-CC161A87A00E}
constexpr kpl::guid k_replaygain_config_guid = {0xC70F0A8C, 0x3CD5, 0x4BA9, {0x88, 0xCD, 0xCC, 0x16, 0x1A, 0x87, 0xA0, 0x0E}};

// Defined ahead of g_settings because objects in one source file are constructed in order and
// destroyed in reverse, so the lock outlives the record it guards.
kpl::critical_section g_settings_lock;

// The live record, guarded by g_settings_lock. A record shorter than 16 bytes leaves it as it was.
class config_replaygain final : public config_variable {
public:
    explicit config_replaygain(const kpl::guid& guid) : config_variable(guid), m_value(replaygain_settings_defaults()) {}

    // All four fields go into a local first, so a read that throws never reaches the assignment,
    // and the lock is not held during stream access. The order must match get_data.
    void set_data(byte_source& source, uint32_t, const abort_signal& abort) override {
        stream_reader in(source, abort);
        replaygain_settings value;
        value.source = in.read_uint32();
        value.processing = in.read_uint32();
        value.preamp_without_gain = in.read_float();
        value.preamp_with_gain = in.read_float();
        kpl::critical_section_scope lock(g_settings_lock);
        m_value = value;
    }
    void get_data(byte_sink& sink, const abort_signal& abort) override {
        // Works from a copy, so the lock is free again before the sink is written to.
        replaygain_settings value = get();
        stream_writer out(sink, abort);
        out.write_uint32(value.source);
        out.write_uint32(value.processing);
        out.write_float(value.preamp_without_gain);
        out.write_float(value.preamp_with_gain);
    }

    replaygain_settings get() {
        kpl::critical_section_scope lock(g_settings_lock);
        return m_value;
    }
    void set(const replaygain_settings& value) {
        kpl::critical_section_scope lock(g_settings_lock);
        m_value = value;
    }

private:
    replaygain_settings m_value;
};

config_replaygain g_settings(k_replaygain_config_guid);

class replaygain_settings_service_impl final : public service_static<replaygain_settings_service> {
public:
    void get_settings(replaygain_settings& out) override { out = replaygain_settings_get(); }
    HWND create_panel(const replaygain_settings& settings, HWND parent, int control_id) override {
        return replaygain_create_panel(settings, parent, control_id);
    }
    void panel_store(HWND panel, replaygain_settings& out) override {
        // SendMessageW returns only after the panel has handled the message, so the pointer to the
        // caller's record stays valid for the whole exchange.
        SendMessageW(panel, msg_panel_store, 0, reinterpret_cast<LPARAM>(&out));
    }
    bool run_dialog(replaygain_settings& settings, HWND parent, const char* name) override {
        return replaygain_run_dialog(settings, parent, name);
    }
    void set_settings(const replaygain_settings& settings) override { replaygain_settings_set(settings); }
    void panel_load(HWND panel, const replaygain_settings& settings) override {
        SendMessageW(panel, msg_panel_load, 0, reinterpret_cast<LPARAM>(&settings));
    }
    void get_defaults(replaygain_settings& out) override { out = replaygain_settings_defaults(); }
};

service_factory_single<replaygain_settings_service_impl, replaygain_settings_service> g_settings_service;

}  // namespace

// Also runs while g_settings is being constructed, so it must not read the live record.
replaygain_settings replaygain_settings_defaults() {
    replaygain_settings s;
    s.source = replaygain_settings::source_album;
    s.processing = replaygain_settings::processing_apply_gain;
    s.preamp_without_gain = 0.0f;
    s.preamp_with_gain = 0.0f;
    return s;
}

replaygain_settings replaygain_settings_get() { return g_settings.get(); }

void replaygain_settings_set(const replaygain_settings& settings) {
    main_thread::assert_current();
    g_settings.set(settings);
    // The lock was released when set returned, so engine code can read the settings from another
    // thread without waiting for this call.
    playback_engine_set_replaygain(settings);
}

config_variable& replaygain_settings_config() { return g_settings; }
