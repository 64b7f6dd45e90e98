// Texts made in an arena's blocks, held against texts of their own and against the blocks they keep.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "library/list_text.h"

namespace {

// A text of `i`'s own: most short, some empty, now and then one too long for a block's share.
std::wstring sample_text(uint32_t i) {
    if (i % 97 == 0) return L"";
    if (i % 1009 == 0) return std::wstring(3000 + i % 7, static_cast<wchar_t>(L'a' + i % 26));
    std::wstring text = (i % 2 ? L"Song " : L"\u00c9t\u00e9 ") + std::to_wstring(i);
    text.append(i % 13, L'x');
    return text;
}

struct release_work {
    std::vector<list_text>* texts;
};

DWORD WINAPI release_all(void* p) {
    static_cast<release_work*>(p)->texts->clear();
    return 0;
}

}  // namespace

TEST_CASE("list_text_arena: texts read, compare and hash as texts of their own, across blocks, and outlive it") {
    const long held_before = list_text_arena::blocks_held();
    std::vector<list_text> made, own;
    {
        list_text_arena arena;
        for (uint32_t i = 0; i < 20000; ++i) {
            const std::wstring text = sample_text(i);
            made.push_back(arena.make(text.c_str(), text.size()));
            own.emplace_back(text);
        }
        // Twenty thousand texts of 20-70 bytes fill several blocks; the long ones are heap blocks of their own.
        CHECK(list_text_arena::blocks_held() - held_before > 4);
    }
    for (uint32_t i = 0; i < made.size(); ++i) {
        const std::wstring expected = sample_text(i);
        REQUIRE(made[i].length() == expected.size());
        CHECK(std::wstring(made[i].text()) == expected);
        CHECK(made[i].marked()[0] == L' ');
        CHECK(made[i] == own[i]);
        CHECK(list_text_hash()(made[i]) == list_text_hash()(own[i]));
        CHECK(made[i].is_shared_empty() == expected.empty());
    }
    // Copies share, appends make a text of their own; the arena's texts are untouched by either.
    list_text copy = made[3];
    copy.append(L" (live)");
    CHECK(std::wstring(copy.text()) == sample_text(3) + L" (live)");
    CHECK(made[3] == own[3]);
    // The blocks go with the last texts in them, the arena gone before.
    made.clear();
    CHECK(list_text_arena::blocks_held() == held_before);
}

TEST_CASE("list_text_arena: a block stays while any text in it, a copy or the arena holds it, whatever the order") {
    const long held_before = list_text_arena::blocks_held();
    std::vector<list_text> kept;
    {
        list_text_arena arena;
        for (uint32_t i = 0; i < 5000; ++i) {
            const std::wstring text = sample_text(i);
            list_text t = arena.make(text.c_str(), text.size());
            if (i % 1000 == 1) kept.push_back(t);  // a copy outlives the others of its block
        }
        const long blocks = list_text_arena::blocks_held() - held_before;
        // The texts made and let go of at once: only the blocks of the copies and the one being filled stay.
        CHECK(blocks >= 1);
        CHECK(blocks <= 6);
        // Moved, the arena hands its block on; the one moved from makes a block of its own again.
        list_text_arena moved(std::move(arena));
        const list_text next = moved.make(L"next", 4);
        CHECK(std::wstring(next.text()) == L"next");
        const list_text again = arena.make(L"again", 5);
        CHECK(std::wstring(again.text()) == L"again");
    }
    for (uint32_t k = 0; k < kept.size(); ++k) CHECK(std::wstring(kept[k].text()) == sample_text(1000 * k + 1));
    kept.clear();
    CHECK(list_text_arena::blocks_held() == held_before);

    // Texts let go of on another thread while the arena makes more in the same blocks: the blocks' counts are
    // shared by both threads, and every block goes once both are done.
    std::vector<list_text> theirs;
    {
        list_text_arena arena;
        for (uint32_t i = 0; i < 50000; ++i) {
            const std::wstring text = sample_text(i);
            theirs.push_back(arena.make(text.c_str(), text.size()));
        }
        release_work work{&theirs};
        HANDLE thread = CreateThread(nullptr, 0, release_all, &work, 0, nullptr);
        REQUIRE(thread != nullptr);
        std::vector<list_text> ours;
        for (uint32_t i = 0; i < 50000; ++i) {
            const std::wstring text = sample_text(i);
            ours.push_back(arena.make(text.c_str(), text.size()));
        }
        CHECK(WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0);
        CloseHandle(thread);
        for (uint32_t i = 0; i < ours.size(); ++i) REQUIRE(std::wstring(ours[i].text()) == sample_text(i));
    }
    CHECK(list_text_arena::blocks_held() == held_before);
}
