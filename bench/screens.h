// The screens the redraw benchmarks draw, as a user reaches them: the main
// menu, a list of mixed ASCII and CJK names, the reader on a text of wrapped
// lines, and the player on a song. Each opens on top of the started program.
#ifndef BENCH_SCREENS_H
#define BENCH_SCREENS_H

#include "mini_db.h"
#include "mini_gui.h"
#include "mini_uty.h"
#include "mini_view.h"
#include "../tests/test_support.h"
#include <string>
#include <vector>

#define BENCH_LIST_ENTRIES 40
#define BENCH_TEXT_LINES   200
#define BENCH_SONG_SECONDS 30

// Texts of a list screen, kept alive while the list chooser shows them.
struct bench_list {
    std::vector<std::string> texts;
    std::vector<menu_item>   items;
};

inline void bench_fill_list(bench_list &list)
{
    const char *names[] = {
        "<Music>", "01 - Morning Song.mp3", "02 - 夜明けのスキャット.mp3", "03 - Blue Train (Live).ogg",
        "04 - 東京の空はいつも青い.mp3", "readme", "05 - Theme 主題歌 Remix.mp2", "<アルバム 2009>",
    };
    for (int i = 0; i < BENCH_LIST_ENTRIES; i++)
        list.texts.push_back(names[i % 8]);
    for (auto &t : list.texts)
        list.items.push_back({t.c_str()});
    list.items.push_back({nullptr});
}

inline std::string bench_reading_text(void)
{
    const char *lines[] = {
        "The quick brown fox jumps over the lazy dog, and then it runs far across the field to the woods.",
        "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所で泣いていた事だけは記憶している。",
        "Mixed 混在 text: ASCII words and 日本語の文字 side by side, long enough to wrap over two rows.",
        "short line",
    };
    std::string text;
    for (int i = 0; i < BENCH_TEXT_LINES; i++)
        text += std::string(lines[i % 4]) + "\n";
    return text;
}

// The list chooser on list, its cursor on the first row.
inline void bench_open_list(bench_list &list)
{
    bench_fill_list(list);
    sys_menu(list.items.data());
}

// The reader in font on a text file written into dir.
inline void bench_open_reader(const TempDir &dir, int font)
{
    std::string path = dir / "reading.txt";
    ts_write_file(path, bench_reading_text());
    g_font_size = font;
    sys_set_path(path.c_str());
    sys_call(SYS_ID_TEXT);
}

// The player on a tagged song made in dir; 0 when it plays.
inline int bench_open_player(const TempDir &dir)
{
    std::string path = dir / "song.mp3";
    if (ts_make_mp3(path, BENCH_SONG_SECONDS, "夜明けのスキャット (Morning Version)", "由紀さおり",
                    "Best Selection 1969") != 0)
        return -1;
    sys_set_path(path.c_str());
    sys_call(SYS_ID_MUSIC);
    return 0;
}

#endif
