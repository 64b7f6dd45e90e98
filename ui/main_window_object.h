#pragma once
// The main window: dialog 149 over the current browse view of the library, with the browsing history, the
// now-playing lines, the transport buttons and the item list. The ui_module makes exactly one.
//
//     main_window_object* window = main_window_object::create(hook);   // throws when it cannot be made
//     window->show_now_playing();            // selects the playing track's row, navigating there if needed
//     main_window_object::destroy();         // DestroyWindow, then the object
//
// It listens to playback (every event), to the colour scheme and album-picture switches and to its view,
// and turns list activation and buttons into play-order and controller calls. Main thread only.
#include <windows.h>
#include <commctrl.h>

#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/kpl/string_array.h"
#include "foundation/win32/dialog_resize.h"
#include "foundation/win32/gdiplus.h"
#include "library/library_node.h"
#include "metadata/title_formatting/title_script.h"
#include "playback/playback_listener.h"
#include "foundation/win32/message_loop_hooks.h"
#include "ui/color_scheme.h"
#include "ui/browse_history.h"
#include "ui/item_list_control.h"
#include "ui/link_line_colors.h"
#include "ui/main_window_full_screen.h"
#include "ui/main_window_row_icons.h"
#include "ui/now_playing_lines.h"
#include "ui/syslink_lines.h"
#include "ui/picture_fetch.h"
#include "ui/pictures.h"
#include "shell/ui_module.h"
#include "ui/volume_popup.h"

struct open_plan;

class playback_controller;
class play_order_manager;
class shortcut_table_ext;
class context_menu_builder;
struct item_menu_plan;

class main_window_object final : public library_view_host,
                                 public message_filter,
                                 public playback_listener,
                                 public list_control_host,
                                 public volume_popup::target {
public:
    // The one main window, or null.
    static main_window_object* instance();
    // Makes the window (once) and answers it; a failure throws, leaving no object behind.
    static main_window_object* create(end_session_hook_function hook);
    static void destroy();

    HWND window() const { return m_window; }

    // Select the playing track's row; when it is not in the view, go where it lives first.
    bool go_to_playing_track();
    // The locations of a command line ("file://" removed) or a drop: their folder opened, the named rows
    // selected; with play, playback starts from them. One location is first asked on a worker whether it is a
    // folder, and opened once it answers.
    void open_locations(const std::vector<std::wstring>& locations, bool play);
    // The view shows a place whose listing is still being read: a move whose outcome is not known yet.
    bool reading_place() const { return m_view && m_view->moving(); }

    main_window_object(const main_window_object&) = delete;
    main_window_object& operator=(const main_window_object&) = delete;

private:
    // The rest of open_locations once the plan is made.
    void open_planned(const open_plan& plan, bool play);
    struct scheme_events final : color_scheme::listener {
        main_window_object* owner = nullptr;
        void notify() override;
    };
    struct picture_events final : color_scheme::listener {
        main_window_object* owner = nullptr;
        void notify() override;
    };

    main_window_object();
    ~main_window_object();

    // Creation, layout and the message dispatch (main_window_object.cpp).
    static INT_PTR CALLBACK dialog_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
    INT_PTR handle(UINT message, WPARAM wparam, LPARAM lparam);
    bool handle_notify(NMHDR* header, LRESULT& result);
    // The first view (the stored place, else the default one); false when neither opens.
    bool open_first_view();
    void init_dialog();
    static void after_first_paint(void* context);
    // message_filter
    bool pretranslate(MSG* msg) override;

    // Browsing and history (main_window_browsing.cpp).
    // library_view_host
    void on_items_changed() override;
    void on_indexing_changed(bool indexing) override;
    void on_place_gone(const char* reason) override;
    void on_place_gone_reason(const char* reason) override;
    void on_move_failed(const char* reason) override;
    // The indexing notice shown or hidden as m_indexing says.
    void show_indexing_notice();
    // Views and navigation. A move to a place that cannot be shown (a folder on a removed drive, deleted
    // or offline) throws from switch_view and the views; move_view runs such a move, and on a failure
    // leaves the view as it was, shows the reason in a popup notice ("Information: E:\Music: The device
    // is not ready.") and answers false. A folder's move is shown at once and read on a worker
    // (library_node::moving): its failure comes later, to on_move_failed, which undoes the move the same way
    // (the view, the history and the stored place as they were); see m_move.
    void switch_view(const view_path& where);
    // With `reasons`, a failure's reason is logged and added there instead of shown (the caller shows them
    // together).
    bool move_view(const std::function<void()>& move, std::vector<std::string>* reasons = nullptr);
    void show_browse_error(const char* text);
    // The "cannot show" line of the debugger output alone.
    void log_browse_error(const char* text);
    // Back (`backward`) or Forward: entries whose place is gone leave the history, until one can be shown;
    // with none left the view stays. The places passed over are named in one notice.
    void history_step(bool backward);
    // False when the entry's place cannot be shown (the view stays as it was); the reason as move_view.
    bool show_history_entry(std::vector<std::string>* reasons = nullptr);
    // The list from the view, with the selection, focus and scroll the current history entry saved; an entry
    // that is not the view's place stands for it from now on.
    void refresh_from_history();
    // After a move: when the view still reads its place, what to do once it is shown (rows to select, a
    // play to start) and how to undo the move should it fail. `history_step`: Back (`backward`) or Forward,
    // else a move that pushed an entry.
    void note_move(bool history_step, bool backward, const std::vector<std::wstring>& selected = {},
                   bool then_play = false, bool then_select_playing = false);
    // The notice of a Back or Forward that passed over places that are gone.
    void show_passed_over(const std::vector<std::string>& reasons);
    void refresh(const std::vector<std::wstring>& selected, const std::vector<std::wstring>& focused,
                 const POINT* scroll);
    void refresh_keep_selection();
    // The view's picture, read by m_picture_fetch, came: shown beside the rows.
    void picture_arrived(HGLOBAL bytes);
    void save_history();
    void push_history();
    void history_back();
    void history_forward();
    bool navigate(const view_path& where);
    bool go_deeper();
    // A play of the rows a drop or command line named (selected), else of the place shown.
    void play_shown_locations();
    void go_up();
    void play(int mode);
    bool select_playing_row();
    void find_playing_row();
    bool open_folder(const std::wstring& path, const std::vector<std::wstring>& names);
    // The caption and navigation lines.
    void set_link_line(int id, const std::string& markup, const std::vector<view_path>& targets);
    void update_navigation_line(const view_path& here);
    void open_link(int id, int index);

    // The item list's host (main_window_list.cpp).
    // list_control_host
    void set_icon_size(int width, int height) override;
    std::wstring item_text(uint32_t row) override;
    const wchar_t* item_text_in_place(uint32_t row) override;
    uint32_t item_count() override;
    HICON item_icon(uint32_t row) override;
    void activate() override;
    void selection_changed() override;
    bool single_column() override;
    bool has_side_panel() override;
    void draw_side_panel(const RECT& panel, const RECT& paint, int margin, HDC dc) override;
    COLORREF color(int role) override;
    key_list selected_keys() const;
    std::vector<std::wstring> selected_texts() const;
    std::vector<std::wstring> focused_texts() const;
    void repaint_row(int row);

    // Transport, buttons and the playback listener (main_window_transport.cpp).
    void handle_command(int id, int code);
    // playback_listener
    void on_starting(int command, bool paused) override;
    void on_new_track(track_handle* track) override;
    void on_stopped(int reason) override;
    void on_seek(double seconds) override;
    void on_pause_changed(bool paused) override;
    void on_track_info_changed(track_handle* track) override;
    void on_dynamic_info(const track_info* info) override;
    void on_dynamic_track_info(const track_info* info) override;
    void on_time(double seconds) override;
    void on_volume(float db) override;
    // volume_popup::target
    void set_volume(float db) override;
    void update_now_playing();
    void update_transport();
    void update_play_button();
    void update_history_buttons();
    void move_focus(HWND to);
    void seek_tick();

    // Colours and painted buttons (main_window_looks.cpp).
    void colors_changed();
    bool paint_button(NMCUSTOMDRAW* draw);
    int icon_of_button(int id) const;
    HBRUSH control_color(HDC dc);
    static bool scheme_colors_active();
    static link_line_colors::colors line_colors(void* context);

    // The menus (main_window_menus.cpp).
    void show_main_menu(POINT at);
    void show_context_menu(POINT at);
    // The command chosen in a menu, run from a message posted once the menu has closed (so the handler that
    // opened the menu ends with it, and the command is a handler of its own); empty when none waits.
    void post_menu_choice(std::function<void()> choice);
    void run_menu_choice();
    void run_context_choice(const item_menu_plan& plan, const service_ptr<context_menu_builder>& builder, UINT id);
    std::function<void()> m_menu_choice;

    // The window.
    HWND m_window = nullptr;
    end_session_hook_function m_hook = nullptr;
    gdiplus_token m_gdiplus;
    dialog_resize_helper m_resizer;
    HICON m_big_icon = nullptr, m_small_icon = nullptr;
    HFONT m_heading_font = nullptr, m_link_font_large = nullptr, m_link_font_small = nullptr;
    HACCEL m_accelerators = nullptr;
    HWND m_tooltip = nullptr;
    scheme_events m_scheme_events;
    picture_events m_picture_events;
    bool m_registered_filter = false;
    bool m_registered_listener = false;
    main_window_full_screen m_full_screen;

    // The view, the list and the history.
    item_list_control m_list{this};
    std::unique_ptr<library_node> m_view;
    std::vector<list_text> m_items;
    browse_history m_history;
    link_targets m_links;
    main_window_row_icons m_row_icons;
    int m_playing_row = -1;
    bool m_indexing = false;  // what the view said last; the notice shows it
    // Why the stored place could not be shown at the start: told once the window stands.
    std::string m_start_notice;
    // A move whose view still reads its place.
    struct pending_move {
        bool active = false;
        bool first_view = false;    // start-up's view at the stored place
        bool history_step = false;  // Back or Forward (`backward`): failing entries leave, the next is tried
        bool backward = false;
        bool view_made = false;     // the view was made for the move (it has no place of its own to go back to)
        size_t pushed = 0;          // history entries pushed since the last place shown
        std::vector<std::string> reasons;    // of the places a Back or Forward passed over
        std::vector<std::wstring> selected;  // the rows to select once shown
        bool then_play = false;              // play them (or the place) once shown
        bool then_select_playing = false;    // select the playing track's row once shown
        std::unique_ptr<library_node> view_before;  // of another kind, shown before the move
        bool indexing_before = false;               // what it said last
    };
    pending_move m_move;
    std::exception_ptr m_open_failure;  // of the first view, made in WM_INITDIALOG; create throws it
    album_picture m_picture;
    picture_fetch m_picture_fetch;
    std::vector<std::wstring> m_picture_candidates;  // of the picture shown or being fetched

    // Transport and the now-playing lines.
    HWND m_back = nullptr, m_forward = nullptr, m_play = nullptr;
    int m_playing_view_kind = -1;
    int m_volume_icon = 0;
    library_view_key m_now_playing_location;
    bool m_has_now_playing_location = false;
    std::unique_ptr<controller_now_playing_source> m_now_playing_source;
    std::string m_now_playing_logged;
    int m_held_button = 0;
    bool m_seeking = false;
    double m_seek_step = 0;

    // Looks: the painted buttons' images and the focus cues.
    pictures::image_cache m_images;
    bool m_key_navigation = false;
    bool m_show_focus_cues = false;
};
