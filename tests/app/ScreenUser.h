#pragma once

// A person at an X screen, for the benchmarks that start the real program as
// a new process: sees windows being mapped (by their window type) and what
// the screen shows, waits until one has the keyboard, presses keys and clicks
// through the server's XTEST extension, as a keyboard and a mouse do.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <poll.h>

class ScreenUser
{
public:
    using Clock = std::chrono::steady_clock;

    ~ScreenUser()
    {
        if (m_c)
            xcb_disconnect(m_c);
    }

    bool open(const std::string& display)
    {
        m_c = xcb_connect(display.c_str(), nullptr);
        if (!m_c || xcb_connection_has_error(m_c))
            return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        m_typeAtom = atom("_NET_WM_WINDOW_TYPE");
        xcb_flush(m_c);
        return true;
    }

    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }

    // Forgets the maps seen so far.
    void drain()
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_c))
            std::free(e);
    }

    // Waits for a top-level window whose own type is the atom named (such
    // as "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG") to be
    // mapped: the window, or 0 on time-out; at is when it was seen.
    xcb_window_t waitMapped(const char* type, Clock::time_point deadline, Clock::time_point* at = nullptr)
    {
        const xcb_atom_t wanted = atom(type);
        pollfd p{xcb_get_file_descriptor(m_c), POLLIN, 0};
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
                const bool mapped = (e->response_type & 0x7F) == XCB_MAP_NOTIFY;
                const auto now = Clock::now();
                const xcb_window_t w = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(e)->window : 0;
                std::free(e);
                if (mapped && ownType(w) == wanted) {
                    if (at)
                        *at = now;
                    return w;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || xcb_connection_has_error(m_c))
                return 0;
            poll(&p, 1, int(left));
        }
    }

    // Waits until the window has the keyboard focus, as a person waits to
    // see a box before answering it.
    bool waitFocus(xcb_window_t w, Clock::time_point deadline)
    {
        while (Clock::now() < deadline) {
            xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr);
            const bool has = r && r->focus == w;
            std::free(r);
            if (has)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Whether the window is on screen (mapped and viewable).
    bool isShown(xcb_window_t w)
    {
        xcb_get_window_attributes_reply_t* r =
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr);
        const bool shown = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(r);
        return shown;
    }

    // Presses and releases the key of the keysym, with Shift held where the
    // keysym is on the key's second level, as typed.
    bool pressKey(uint32_t keysym)
    {
        bool shifted = false;
        const xcb_keycode_t code = keycodeOf(keysym, &shifted);
        const xcb_keycode_t shift = shifted ? keycodeOf(kShiftL, nullptr) : 0;
        if (code == 0 || (shifted && shift == 0))
            return false;
        if (shifted)
            xcb_test_fake_input(m_c, XCB_KEY_PRESS, shift, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        if (shifted)
            xcb_test_fake_input(m_c, XCB_KEY_RELEASE, shift, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_c);
        return true;
    }

    // Types printable ASCII text (its characters are their own keysyms).
    bool type(const std::string& text)
    {
        for (char ch : text)
            if (!pressKey(uint32_t(static_cast<unsigned char>(ch))))
                return false;
        return true;
    }

    // The window's place on the screen: x, y, width, height (all 0 when it
    // is gone).
    void geometry(xcb_window_t w, int* x, int* y, int* width, int* height)
    {
        *x = *y = *width = *height = 0;
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
        xcb_translate_coordinates_reply_t* t =
            xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, w, m_root, 0, 0), nullptr);
        if (g && t) {
            *x = t->dst_x;
            *y = t->dst_y;
            *width = g->width;
            *height = g->height;
        }
        std::free(g);
        std::free(t);
    }

    // What the screen shows in the rectangle, as its pixels: what a person
    // sees there (empty when it cannot be read).
    std::string look(int x, int y, int width, int height)
    {
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(x), int16_t(y), uint16_t(width),
                               uint16_t(height), ~0u),
            nullptr);
        std::string pixels;
        if (r)
            pixels.assign(reinterpret_cast<const char*>(xcb_get_image_data(r)), size_t(xcb_get_image_data_length(r)));
        std::free(r);
        return pixels;
    }

    // Moves the pointer to the screen position and clicks the left button.
    void click(int x, int y)
    {
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(x), int16_t(y), 0);
        xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_c);
    }

    static constexpr uint32_t kReturn = 0xff0d;
    static constexpr uint32_t kShiftL = 0xffe1;

private:
    xcb_atom_t ownType(xcb_window_t w)
    {
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, m_typeAtom, XCB_ATOM_ATOM, 0, 16), nullptr);
        xcb_atom_t type = 0;
        if (r) {
            // The first type is the window's own; the others are fallbacks.
            if (xcb_get_property_value_length(r) >= int(sizeof(xcb_atom_t)))
                type = static_cast<const xcb_atom_t*>(xcb_get_property_value(r))[0];
            std::free(r);
        }
        return type;
    }

    // The key of the keysym; shifted (when given) says it is on the key's
    // second level.
    xcb_keycode_t keycodeOf(uint32_t keysym, bool* shifted)
    {
        const xcb_setup_t* setup = xcb_get_setup(m_c);
        const xcb_keycode_t first = setup->min_keycode;
        const int count = setup->max_keycode - first + 1;
        xcb_get_keyboard_mapping_reply_t* r =
            xcb_get_keyboard_mapping_reply(m_c, xcb_get_keyboard_mapping(m_c, first, uint8_t(count)), nullptr);
        if (!r)
            return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
        const int per = r->keysyms_per_keycode;
        xcb_keycode_t code = 0;
        for (int level = 0; level < std::min(per, shifted ? 2 : 1) && code == 0; ++level)
            for (int i = 0; i < count && code == 0; ++i)
                if (syms[i * per + level] == keysym) {
                    code = xcb_keycode_t(first + i);
                    if (shifted)
                        *shifted = level == 1;
                }
        std::free(r);
        return code;
    }

    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_typeAtom = 0;
};
