/*
 * Reads and sets the volume of the program's audio session on one device and reports changes made
 * elsewhere. session_volume_open creates a session_control, which reaches the system through a
 * session_backend and registers its session_events sink with the session. Notifications come in on
 * system threads and touch no control: they post a volume_changed_call or default_changed_call,
 * whose run reaches the controls on the main thread. Changes that carry session_volume_context are
 * dropped, so the program does not hear its own writes. Controls on the default device are listed
 * in g_following and move together when it changes.
 */
#include "playback/output/session_volume.h"

#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <new>

#include "foundation/kpl/array.h"
#include "foundation/kpl/codepage.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/kpl/critical_section.h"
#include "foundation/win32/system_paths.h"
#include "playback/output/ds_endpoints.h"
#include "playback/output/output_errors.h"
#include "playback/output/session_backend.h"
#include "foundation/tasks/main_thread_queue.h"

float session_level_to_db(float level) {
    // The negated test also sends NaN to -100 and keeps log10 away from 0. A level of 0.5 gives
    // -6.02 dB; 0.000001 would give -120 and is raised to -100.
    if (!(level > 0)) return -100.0f;
    const double db = 20.0 * std::log10(static_cast<double>(level));
    return db < -100.0 ? -100.0f : static_cast<float>(db);
}

float session_db_to_level(float db) {
    // Multiplying by 0.05 divides by 20. +6 dB gives 1.995, which is cut to 1; -100 dB gives
    // 0.00001, not 0, so a silent session read as -100 and written back is not exactly 0 again.
    // The negated test below catches NaN and a power that underflows to 0.
    const double level = std::pow(10.0, static_cast<double>(db) * 0.05);
    if (!(level > 0)) return 0.0f;
    return level > 1.0 ? 1.0f : static_cast<float>(level);
}

bool session_volume_is_own_change(const GUID* context) {
    // A null context counts as a change from outside. The comparison works because set_volume
    // sends these same bytes with its writes.
    return context && std::memcmp(context, &session_volume_context, sizeof(GUID)) == 0;
}

namespace {

const IID k_iid_session_manager = {0xBFA971F1, 0x4D5E, 0x40BB, {0x93, 0x5E, 0x96, 0x70, 0x39, 0xBF, 0xBE, 0xE4}};
const IID k_iid_session_events = {0x24918ACC, 0x64B3, 0x37C1, {0x8C, 0xA9, 0x74, 0xA6, 0x6E, 0x99, 0x57, 0xA8}};
const IID k_iid_notification_client = {0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};

// A zero-terminated copy of a system text.
void copy_text(kpl::wide_array& out, const wchar_t* text) {
    // A null text becomes an empty string, because the terminating zero gets its element even at
    // length 0. Windows passes a null id when no default device is left, and switch_endpoint then
    // sees an empty id.
    const size_t length = text ? std::wcslen(text) : 0;
    out.set_count(static_cast<uint32_t>(length + 1));
    for (size_t i = 0; i < length; ++i) out[i] = text[i];
    out[static_cast<uint32_t>(length)] = 0;
}

// Null is accepted because the cleanup in system_sessions::open can run before either object was
// obtained.
template <class T>
void release_com(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// ---- the system's session objects -------------------------------------------------------------------

class system_endpoint final : public session_endpoint {
public:
    // Takes over the caller's references to the volume and the session. The events pointer is only
    // borrowed: session_control deletes its endpoint before it gives up its own reference to the
    // sink.
    system_endpoint(ISimpleAudioVolume* volume, IAudioSessionControl* session, IAudioSessionEvents* events)
        : m_volume(volume), m_session(session), m_events(events) {}
    ~system_endpoint() override {
        m_session->UnregisterAudioSessionNotification(m_events);
        m_session->Release();
        m_volume->Release();
    }
    HRESULT get_level(float& level) override { return m_volume->GetMasterVolume(&level); }
    HRESULT set_level(float level, const GUID* context) override { return m_volume->SetMasterVolume(level, context); }

private:
    ISimpleAudioVolume* m_volume;
    IAudioSessionControl* m_session;
    IAudioSessionEvents* m_events;
};

// Every call makes its own enumerator, except the default-device registrations, which keep theirs until they
// are undone.
class system_sessions final : public session_backend {
public:
    HRESULT default_endpoint(kpl::wide_array& id) override {
        IMMDeviceEnumerator* enumerator = nullptr;
        HRESULT hr = mm_create_enumerator(enumerator);
        if (FAILED(hr)) return hr;
        IMMDevice* endpoint = nullptr;
        hr = enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &endpoint);
        // Each object is released as soon as the next one was asked of it and before the result is
        // tested, so the early returns have nothing left to release.
        enumerator->Release();
        if (FAILED(hr)) return hr;
        LPWSTR text = nullptr;
        hr = endpoint->GetId(&text);
        endpoint->Release();
        if (FAILED(hr)) return hr;
        copy_text(id, text);
        CoTaskMemFree(text);
        return S_OK;
    }

    HRESULT device_endpoint(const kpl::guid& device, kpl::wide_array& id) override {
        return ds_device_module(device, id);
    }

    HRESULT follow_default(IMMNotificationClient* sink, bool follow) override {
        if (!follow) {
            // S_FALSE is a success code, so undoing with nothing registered is not an error.
            if (m_registrations.count() == 0) return S_FALSE;
            // Any entry would do, since the control passes the same static sink each time. Two
            // following controls make two entries, and releasing either control leaves one.
            IMMDeviceEnumerator* enumerator = m_registrations[m_registrations.count() - 1];
            m_registrations.resize_exact(m_registrations.count() - 1);
            const HRESULT hr = enumerator->UnregisterEndpointNotificationCallback(sink);
            enumerator->Release();
            return hr;
        }
        IMMDeviceEnumerator* enumerator = nullptr;
        HRESULT hr = mm_create_enumerator(enumerator);
        if (FAILED(hr)) return hr;
        hr = enumerator->RegisterEndpointNotificationCallback(sink);
        if (FAILED(hr)) {
            enumerator->Release();
            return hr;
        }
        try {
            m_registrations.append(enumerator);
        } catch (...) {
            // Without a place in the array the registration could not be undone later, so it is
            // taken back here and the exception becomes a result code.
            enumerator->UnregisterEndpointNotificationCallback(sink);
            enumerator->Release();
            return E_OUTOFMEMORY;
        }
        return hr;
    }

    HRESULT open(const wchar_t* id, IAudioSessionEvents* events, session_endpoint*& out) override {
        out = nullptr;
        IMMDeviceEnumerator* enumerator = nullptr;
        HRESULT hr = mm_create_enumerator(enumerator);
        if (FAILED(hr)) return hr;
        IMMDevice* endpoint = nullptr;
        hr = enumerator->GetDevice(id, &endpoint);
        enumerator->Release();
        if (FAILED(hr)) return hr;
        IAudioSessionManager* manager = nullptr;
        hr = endpoint->Activate(k_iid_session_manager, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&manager));
        endpoint->Release();
        if (FAILED(hr)) return hr;
        ISimpleAudioVolume* volume = nullptr;
        IAudioSessionControl* session = nullptr;
        // The null session GUID selects the process's default session in both calls, so the volume
        // and the notifications belong to the same session.
        hr = manager->GetSimpleAudioVolume(nullptr, 0, &volume);
        if (SUCCEEDED(hr)) hr = manager->GetAudioSessionControl(nullptr, 0, &session);
        if (SUCCEEDED(hr)) hr = session->RegisterAudioSessionNotification(events);
        manager->Release();
        if (SUCCEEDED(hr)) out = new (std::nothrow) system_endpoint(volume, session, events);
        // Two cases end here. If a call failed, hr holds its error and the events are not
        // registered; if only the allocation failed, hr is still a success and the registration
        // must be undone first. The nothrow new keeps the second case from skipping this cleanup.
        if (!out) {
            if (SUCCEEDED(hr)) {
                session->UnregisterAudioSessionNotification(events);
                hr = E_OUTOFMEMORY;
            }
            release_com(session);
            release_com(volume);
        }
        return hr;
    }

private:
    kpl::array<IMMDeviceEnumerator*> m_registrations;
};

system_sessions g_system_sessions;
session_backend* g_session_backend = nullptr;

// ---- the control -------------------------------------------------------------------------------------

class session_control;

class session_events;

// Calls the control's callbacks on the main thread. It holds the notification sink, not the control: the
// sink's weak link says on the main thread whether the control still exists (a control is released on the
// main thread only, and unlinks its sink before it goes).
class volume_changed_call final : public service_counted<main_thread_callback> {
public:
    volume_changed_call(session_events* events, float db);
    ~volume_changed_call() override;
    void run() override;

private:
    session_events* m_events;
    float m_db;
};

// Moves every control that follows the default device to the new one, on the main thread.
class default_changed_call final : public service_counted<main_thread_callback> {
public:
    // The text is copied because run comes later, when the notification that lent the string has
    // already returned.
    explicit default_changed_call(const wchar_t* id) { copy_text(m_id, id); }
    void run() override;

private:
    kpl::wide_array m_id;
};

// The session notification sink: a weak link back to its control, cut when the control goes.
class session_events final : public IAudioSessionEvents {
public:
    explicit session_events(session_control* owner) : m_owner(owner) {}

    void unlink() {
        kpl::critical_section_scope lock(m_lock);
        m_owner = nullptr;
    }

    // The control, or null once it went.
    session_control* owner() {
        // The lock covers only the reading of the pointer and does not keep the control alive.
        // Only the main thread, where controls are released, may follow the result; other threads
        // may just compare it with null.
        kpl::critical_section_scope lock(m_lock);
        return m_owner;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, k_iid_session_events)) {
            *out = static_cast<IAudioSessionEvents*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_count); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG count = InterlockedDecrement(&m_count);
        if (count == 0) delete this;
        return count;
    }

    // The mute flag is not looked at.
    // Runs on a system thread, maybe while the main thread releases the control: the control itself is not
    // touched here.
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float level, BOOL, LPCGUID context) override {
        // No exception may leave a COM callback. If the call cannot be allocated or posted, this
        // one notification is lost, but get_volume still reads the current level from the session.
        try {
            if (session_volume_is_own_change(context) || !owner()) return S_OK;
            volume_changed_call* call = new volume_changed_call(this, session_level_to_db(level));
            main_thread_queue::post(call);
            call->release();
        } catch (...) {
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD, float*, DWORD, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason) override { return S_OK; }

private:
    kpl::critical_section m_lock;
    session_control* m_owner;
    // The initial 1 is the reference of the control that created the sink, given back at the end
    // of its destructor. Each waiting volume_changed_call adds another.
    volatile LONG m_count = 1;
};

// The default-device sink: one static object for every following control.
class default_device_sink final : public IMMNotificationClient {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, k_iid_notification_client)) {
            *out = static_cast<IMMNotificationClient*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The object is static and is not deleted through its count, so AddRef and Release return a
    // fixed number that says nothing about references.
    ULONG STDMETHODCALLTYPE AddRef() override { return 666; }
    ULONG STDMETHODCALLTYPE Release() override { return 666; }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override {
        // Windows reports a new default separately for each role. Only the flow and role that
        // default_endpoint asks for are passed on, so a change of the communications device alone
        // moves nothing.
        if (flow != eRender || role != eMultimedia) return S_OK;
        try {
            default_changed_call* call = new default_changed_call(id);
            main_thread_queue::post(call);
            call->release();
        } catch (...) {
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }
};

default_device_sink g_default_sink;
// Controls following the default device (main thread only).
kpl::array<session_control*> g_following;

// Used on the main thread. While m_endpoint is null no session is open, and get_volume and
// set_volume work on m_volume alone; switch_endpoint applies that value to the next session it
// opens.
class session_control final : public service_counted<output_volume_control> {
public:
    explicit session_control(session_backend& backend) : m_backend(backend), m_events(new session_events(this)) {}

    ~session_control() override {
        // The order matters. Unlinking first makes calls already queued find no control; deleting
        // the endpoint then unregisters the sink, which must still exist at that point, so its
        // reference is released last.
        m_events->unlink();
        delete m_endpoint;
        if (m_following) {
            m_backend.follow_default(&g_default_sink, false);
            // Later entries move down one place, so the order is kept. Nothing is found if open
            // failed before the control was added to the list.
            for (uint32_t i = 0; i < g_following.count(); ++i) {
                if (g_following[i] != this) continue;
                for (uint32_t j = i + 1; j < g_following.count(); ++j) g_following[j - 1] = g_following[j];
                g_following.resize_exact(g_following.count() - 1);
                break;
            }
        }
        m_events->Release();
    }

    void open(const kpl::guid& device) {
        kpl::wide_array id;
        if (device == kpl::guid_null) {
            check_hresult(m_backend.default_endpoint(id));
            check_hresult(m_backend.follow_default(&g_default_sink, true));
            // Set right after the registration succeeded, so that the destructor undoes it if a
            // later step of open throws.
            m_following = true;
            g_following.append(this);
        } else {
            check_hresult(m_backend.device_endpoint(device, id));
        }
        // The remembered volume is not applied here, unlike in switch_endpoint: a newly opened
        // control leaves the session at the level it already has.
        check_hresult(m_backend.open(id.c_str(), m_events, m_endpoint));
    }

    // Closes the session objects, then opens the endpoint `id` (empty: none) and applies the remembered
    // volume to it; when it cannot be opened the session stays closed.
    void switch_endpoint(const wchar_t* id) {
        // The old session goes first, which unregisters the sink from it before the same sink is
        // registered with the new one. Clearing the pointer keeps the early returns below from
        // leaving a deleted endpoint behind.
        delete m_endpoint;
        m_endpoint = nullptr;
        if (!id || !*id) return;
        session_endpoint* endpoint = nullptr;
        if (FAILED(m_backend.open(id, m_events, endpoint))) {
            delete endpoint;
            return;
        }
        m_endpoint = endpoint;
        set_volume(m_volume);
    }

    void call_callbacks(float db) {
        // The loop walks a copy because a callback may change m_callbacks while it runs, which
        // would disturb iteration over the member itself.
        kpl::array<output_volume_callback*> copy = m_callbacks;
        for (output_volume_callback* callback : copy) callback->on_volume_changed(db);
    }

    void register_callback(output_volume_callback* callback) override {
        // A callback registered twice is kept once, so it is called once per change and one
        // unregister removes it.
        for (output_volume_callback* c : m_callbacks) {
            if (c == callback) return;
        }
        m_callbacks.append(callback);
    }

    void unregister_callback(output_volume_callback* callback) override {
        // Removing B from A, B, C gives A, C; a pointer that is not in the list changes nothing.
        for (uint32_t i = 0; i < m_callbacks.count(); ++i) {
            if (m_callbacks[i] != callback) continue;
            for (uint32_t j = i + 1; j < m_callbacks.count(); ++j) m_callbacks[j - 1] = m_callbacks[j];
            m_callbacks.resize_exact(m_callbacks.count() - 1);
            return;
        }
    }

    float get_volume() override {
        float level = 0;
        // A failed read leaves m_volume untouched, so the last known value is returned.
        if (m_endpoint && SUCCEEDED(m_endpoint->get_level(level))) m_volume = session_level_to_db(level);
        return m_volume;
    }

    void set_volume(float db) override {
        // The value is remembered without limiting it: after set_volume(6) the session is at level
        // 1, so get_volume reads back 0 with a session but returns 6 without one.
        m_volume = db;
        if (!m_endpoint) return;
        // The context comes back with the notification for this change, where
        // session_volume_is_own_change recognizes it.
        GUID context;
        std::memcpy(&context, &session_volume_context, sizeof context);
        m_endpoint->set_level(session_db_to_level(db), &context);
    }

private:
    session_backend& m_backend;
    session_events* m_events;
    session_endpoint* m_endpoint = nullptr;
    kpl::array<output_volume_callback*> m_callbacks;
    bool m_following = false;
    // In dB: the last value set or successfully read, and 0 before either has happened.
    float m_volume = 0;
};

volume_changed_call::volume_changed_call(session_events* events, float db) : m_events(events), m_db(db) {
    // Keeps the sink alive until the queued call is destroyed, even when its control and the
    // session have let go of it by then.
    m_events->AddRef();
}

volume_changed_call::~volume_changed_call() { m_events->Release(); }

void volume_changed_call::run() {
    session_control* control = m_events->owner();
    if (!control) return;  // released since the change came
    // A callback may release the control's last other reference.
    service_ptr<output_volume_control> keep(control);
    control->call_callbacks(m_db);
}

void default_changed_call::run() {
    // With an empty id each listed control closes its session and stays in the list, so a later
    // change that names a device opens one again.
    kpl::array<session_control*> copy = g_following;
    for (session_control* control : copy) control->switch_endpoint(m_id.c_str());
}

// A control keeps the backend it was created with. A replacement therefore affects only controls
// opened afterwards, and a backend must outlive the controls made with it, as their destructors
// still call it.
session_backend& current_backend() { return g_session_backend ? *g_session_backend : g_system_sessions; }

}  // namespace

session_backend* session_backend_replace(session_backend* backend) noexcept {
    session_backend* before = g_session_backend;
    g_session_backend = backend;
    return before;
}

bool session_volume_open(const kpl::guid& device, service_ptr<output_volume_control>& out) {
    // The audio session interfaces exist only from Windows Vista on, so nothing is created before
    // that.
    if (!is_windows_vista_or_later()) return false;
    session_control* control = nullptr;
    try {
        control = new session_control(current_backend());
        control->open(device);
    } catch (...) {
        // The release runs the destructor, which undoes whatever part of open had succeeded, such
        // as following the default device. The pointer is still null if the constructor itself
        // threw.
        if (control) control->release();
        return false;
    }
    service_ref ref;
    // The reference from creation is handed on through ref to the caller's pointer, which is why
    // no release follows on this path.
    ref.attach(static_cast<output_volume_control*>(control));
    out.attach_ref(std::move(ref));
    return true;
}
