// The directory browser on temporary trees: listing in the directory's own
// order, walking down and up, opening text and music files in their modules,
// next and previous music file for the player, the start on a file's path,
// and paths that would not fit in 511 bytes.
#include "mini_view_test.h"

#include <SDL.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

#include "mini_gui.h"
#include "mini_uty_test.h"
#include "test_support.h"
#include "test_view_root.h"

namespace {

// Asked for afresh at each key press, because enter, cancel and menu can change which module's
// table is in force; a table kept from before would drive the wrong module.
callback_table *active(void)
{
    return sys_get_callback();
}

// The names of a directory in the order it yields them.
std::vector<std::string> read_order(const std::string &dir)
{
    // A directory that does not open gives an empty list, as the loop tests d before it calls
    // readdir. Nothing is sorted: the tests need the raw order to compare with the browser's.
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    for (struct dirent *e; d && (e = readdir(d)) != nullptr;)
        names.push_back(e->d_name);
    if (d)
        closedir(d);
    return names;
}

std::string cwd(void)
{
    // A failing getcwd gives an empty string, which equals no real path, so the comparison in the
    // test fails instead of passing by chance.
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// Each test gets its own object and with it its own tree. The helpers act as a user would: open
// starts the browser, select moves the cursor with the down key, and the test then presses enter,
// cancel or menu through active().
class Browser : public ::testing::Test {
protected:
    TempDir tree;

    void SetUp() override
    {
        root_forget();
        // A global that would otherwise keep what an earlier test of the same process left in it.
        g_font_size = 0;
    }
    // Most tests end with the browser, and some with a player or text module above it, still open;
    // closing them here lets the next test start at depth 0.
    void TearDown() override { close_all(); }

    // An ASSERT in a helper leaves only the helper, so the test itself runs on after a failed
    // mkdir.
    void mkdir_in(const std::string &name) { ASSERT_EQ(mkdir((tree / name).c_str(), 0755), 0) << name; }
    // Without content the file is empty, so a touched "song.mp3" counts as music by its name
    // alone.
    void touch(const std::string &name, const std::string &content = "") { ts_write_file(tree / name, content); }

    // Takes a directory, a file, an empty string or a path that is not there. With a file the
    // browser may call another module at once, so the depth afterwards can be 2. A text module
    // then has a tmng of its own, while under the player tmng is still the browser's.
    void open(const std::string &path)
    {
        sys_set_path(path.c_str());
        sys_call(SYS_ID_DIR);
        ASSERT_NE(tmng, nullptr);
    }

    // (label, index) of every line in the store.
    std::vector<std::pair<std::string, int>> lines()
    {
        // The second value is the line's place in dir_items, which differs from its line number as
        // soon as a hidden entry comes before it.
        std::vector<std::pair<std::string, int>> out;
        for (int i = 0; i < tmng->line_count; i++)
            out.push_back({app_get_text_line(i), app_get_text_index(i)});
        return out;
    }
    int line_of(const std::string &label)
    {
        // The label is compared as shown, so a directory must be asked for with its brackets, as
        // "<sub>". The first match counts, and -1 means there is none.
        for (int i = 0; i < tmng->line_count; i++)
            if (label == app_get_text_line(i))
                return i;
        return -1;
    }
    void select(const std::string &label)
    {
        int pos = line_of(label);
        ASSERT_GE(pos, 0) << label;
        // The cursor may stand anywhere, so it goes to the top first; pos presses of down then end
        // on line pos, which the last check confirms.
        app_text_top();
        for (int i = 0; i < pos; i++)
            active()->down();
        ASSERT_EQ(app_text_current_pos(), pos);
    }
    std::string selected_name()
    {
        // A negative index belongs to a line without an entry behind it and must not be used on
        // dir_items; it gives an empty name.
        int item = app_get_text_index(app_text_current_pos());
        return item < 0 ? "" : tmng->dir_items[item].name;
    }
    // Music lines in store order.
    std::vector<std::string> music_labels()
    {
        // The order is the one in which the player's next and previous step through the files, so
        // front and back are where they wrap.
        std::vector<std::string> out;
        for (auto &l : lines())
            if (tmng->dir_items[l.second].is_music)
                out.push_back(l.first);
        return out;
    }
};

TEST_F(Browser, ListsInTheDirectorysOrderHidingDotNames)
{
    mkdir_in(".git");
    touch("a.mp3");
    touch(".b.mp3");
    touch("readme");
    mkdir_in("sub");
    // Built from a separate reading of the directory, since the order depends on the file system
    // and cannot be written down here.
    std::vector<std::pair<std::string, int>> want;
    auto order = read_order(tree.path);
    for (int i = 0; i < (int)order.size(); i++) {
        const std::string &n = order[i];
        bool dir = n == "." || n == ".." || n == ".git" || n == "sub";
        bool hidden = n[0] == '.' && n != "." && n != "..";
        if (!hidden)
            want.push_back({dir ? "<" + n + ">" : n, i});
    }
    // Taken before the listing, to show that the browser leaves the process's working directory as
    // it was.
    std::string home = cwd();
    open(tree.path);
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(lines().size(), 5u);
    EXPECT_EQ(cwd(), home);
    EXPECT_STREQ(tmng->cur_dir, tree.path.c_str());
    // Hidden entries keep their place in dir_items. The hidden .b.mp3 is not marked as music,
    // which keeps it out of next and previous, while .git stays a directory as well as hidden.
    struct { const char *name; int is_dir, is_music, is_text, hidden; } kinds[] = {
        {".", 1, 0, 0, 0}, {"..", 1, 0, 0, 0}, {".git", 1, 0, 0, 1}, {"a.mp3", 0, 1, 0, 0},
        {".b.mp3", 0, 0, 0, 1}, {"readme", 0, 0, 1, 0}, {"sub", 1, 0, 0, 0},
    };
    for (auto &k : kinds) {
        int i = 0;
        // Entries are found by name, as their places vary with the file system.
        while (i < (int)order.size() && order[i] != k.name)
            i++;
        ASSERT_LT(i, (int)order.size()) << k.name;
        const dir_item &item = tmng->dir_items[i];
        EXPECT_STREQ(item.name, k.name);
        EXPECT_EQ(item.is_dir, k.is_dir) << k.name;
        EXPECT_EQ(item.is_music, k.is_music) << k.name;
        EXPECT_EQ(item.is_text, k.is_text) << k.name;
        EXPECT_EQ(item.hidden, k.hidden) << k.name;
    }
}

// Directories that yield 1023, 1024, 1025 and 10,000 entries (. and .. among
// them) show every one, in the directory's order, down to the last line.
TEST_F(Browser, ListsEveryEntryOfALargeDirectory)
{
    // Kept across the sizes, so the same directory grows: 1021 files at first, then one more, one
    // more, and 8975 more for 10,000 entries.
    int made = 0;
    for (int entries : {1023, 1024, 1025, 10000}) {
        SCOPED_TRACE(entries);
        // The 2 stands for . and .., which readdir yields as well. Names whose number divides by 3
        // get no extension, so both kinds of file are spread through the list.
        for (; made < entries - 2; made++)
            touch("f" + std::to_string(made) + (made % 3 ? ".mp3" : ""));
        open(tree.path);
        std::vector<std::pair<std::string, int>> want;
        auto order = read_order(tree.path);
        ASSERT_EQ((int)order.size(), entries);
        for (int i = 0; i < entries; i++)
            want.push_back({order[i] == "." || order[i] == ".." ? "<" + order[i] + ">" : order[i], i});
        ASSERT_EQ(lines(), want);
        // The first entry, the last one of the smallest size, and the last one of the present
        // size.
        for (int i : {0, 1022, entries - 1})
            EXPECT_EQ(tmng->dir_items[i].is_music, order[i].size() > 4 && order[i].find(".mp3") != std::string::npos)
                << order[i];
        // The last line is reached with the cursor, and its item is the last entry.
        app_text_bottom();
        EXPECT_EQ(app_get_text_index(app_text_current_pos()), entries - 1);
        EXPECT_EQ(selected_name(), order[entries - 1]);
        // Closed so that the next size starts with a new browser and not with this one's listing.
        close_all();
    }
    // Other names listed over the ones a listing left, and those again.
    mkdir_in("other");
    // The browser has to go from 10,001 entries to 3002 and back to 10,001, so names or lines left
    // over from one listing would show up in the other.
    for (int i = 0; i < 3000; i++)
        touch("other/name-" + std::to_string(i * 7));
    // Directories are told by name here, which works for both trees because no file in either is
    // called "other".
    auto listed = [](const std::string &dir) {
        std::vector<std::pair<std::string, int>> want;
        auto order = read_order(dir);
        for (int i = 0; i < (int)order.size(); i++) {
            bool is_dir = order[i] == "." || order[i] == ".." || order[i] == "other";
            want.push_back({is_dir ? "<" + order[i] + ">" : order[i], i});
        }
        return want;
    };
    open(tree.path);
    select("<other>");
    active()->enter();
    EXPECT_EQ(lines(), listed(tree / "other"));
    active()->cancel();
    EXPECT_EQ(lines(), listed(tree.path));
}

TEST_F(Browser, EnterWalksDownDotAndDotDot)
{
    // The tree has one directory to walk into, and z at the top to recognise the way back by.
    mkdir_in("sub");
    touch("sub/inner.txt");
    touch("z");
    open(tree.path);
    select("<sub>");
    active()->enter();
    // The path stays plain: entering "." adds no "/." and entering ".." cuts a component, so the
    // strings can be compared as they are.
    EXPECT_EQ(tmng->cur_dir, tree / "sub");
    EXPECT_GE(line_of("inner.txt"), 0);
    EXPECT_EQ(app_text_current_pos(), 0);
    // Made after the listing, so it can appear only if entering "." reads the directory once more.
    touch("sub/new.txt");
    select("<.>");
    active()->enter();
    EXPECT_EQ(tmng->cur_dir, tree / "sub");
    EXPECT_EQ(app_text_current_pos(), 0);
    EXPECT_GE(line_of("new.txt"), 0);  // read again
    select("<..>");
    active()->enter();
    EXPECT_EQ(tmng->cur_dir, tree.path);
    EXPECT_GE(line_of("z"), 0);
    // Enter on a file of no known kind does nothing.
    select("z");
    // Depth 1 means that no module was called. Plain z has no known kind, although "readme", with
    // no extension either, counts as text.
    active()->enter();
    EXPECT_EQ(sys_get_depth(), 1);
    EXPECT_EQ(tmng->cur_dir, tree.path);
}

TEST_F(Browser, DotDotAndCancelAtTheRootStayThere)
{
    // The root has no parent: both ways up must leave "/" and not an empty path, and must still
    // list something.
    open("/");
    ASSERT_GT(tmng->line_count, 0);
    select("<..>");
    active()->enter();
    EXPECT_STREQ(tmng->cur_dir, "/");
    EXPECT_GT(tmng->line_count, 0);
    active()->cancel();
    EXPECT_STREQ(tmng->cur_dir, "/");
    EXPECT_GT(tmng->line_count, 0);
    EXPECT_EQ(sys_get_depth(), 1);
}

TEST_F(Browser, UpCutsTheLastComponent)
{
    // Opened only to have a tmng whose cur_dir can be overwritten; the paths in the table need not
    // exist, as just the text of the path is compared.
    open(tree.path);
    std::string here = cwd();
    // With a trailing slash only the slash goes, so "/a/b/" gives "/a/b". A name without any slash
    // has no parent to cut to and becomes the working directory.
    struct { const char *from, *to; } cases[] = {
        {"/a/b", "/a"}, {"/a", "/"}, {"/", "/"}, {"/a/b/", "/a/b"}, {"music", here.c_str()},
    };
    for (auto &c : cases) {
        sys_copy_text(tmng->cur_dir, sizeof tmng->cur_dir, c.from);
        app_text_up_dir();
        EXPECT_STREQ(tmng->cur_dir, c.to) << c.from;
    }
}

TEST_F(Browser, CancelListsTheParentWithTheFirstLineSelected)
{
    mkdir_in("a");
    touch("marker");
    open(tree / "a");
    // One level below the tree, cancel goes up and does not close the browser. The cursor goes to
    // the first line, not to the directory just left.
    active()->cancel();
    EXPECT_EQ(tmng->cur_dir, tree.path);
    EXPECT_GE(line_of("marker"), 0);
    EXPECT_EQ(app_text_current_pos(), 0);
}

TEST_F(Browser, MenuHandsBackTheCurrentDirectory)
{
    mkdir_in("music");
    open(tree / "music");
    // Unlike cancel, menu closes the browser: the depth falls from 1 to 0, the root receives
    // DIR_MENU, and the current directory is left in the system's path.
    active()->menu();
    EXPECT_EQ(g_root_value, DIR_MENU);
    EXPECT_EQ(g_root_id, SYS_ID_DIR);
    EXPECT_EQ(sys_get_path(), tree / "music");
    EXPECT_EQ(sys_get_depth(), 0);
}

TEST_F(Browser, OpensFilesWithTheirFullPath)
{
    touch("song.mp3");
    touch("notes.txt", "first\nsecond\n");
    open(tree.path);
    select("song.mp3");
    active()->enter();
    EXPECT_EQ(sys_get_id(), SYS_ID_MUSIC);
    EXPECT_EQ(sys_get_lastplay(), tree / "song.mp3");
    // Cleared first, so that the 1 seen below can only have been set by the return to the browser.
    sys_update_flag = 0;
    sys_return(MUSIC_LEAVE);
    EXPECT_EQ(sys_update_flag, 1);  // the browser shows again in the same pass
    EXPECT_EQ(app_text_current_pos(), line_of("song.mp3"));  // the user left the player
    EXPECT_EQ(sys_get_depth(), 1);
    select("notes.txt");
    active()->enter();
    EXPECT_EQ(sys_get_id(), SYS_ID_TEXT);
    EXPECT_EQ(sys_get_path(), tree / "notes.txt");
    // The newline at the end of the file does not start a third line.
    ASSERT_EQ(tmng->line_count, 2);
    EXPECT_STREQ(app_get_text_line(1), "second");
    active()->cancel();
    EXPECT_EQ(tmng->cur_dir, tree.path);  // the browser's own record again
    EXPECT_EQ(selected_name(), "notes.txt");
}

TEST_F(Browser, MusicInTheRootGetsNoDoubledSlash)
{
    touch("x.mp3");
    open(tree.path);
    select("x.mp3");
    // The test cannot put a file in the real root, so the listed entry stays and only the
    // directory before it is changed. Enter joins the two, and "/" must not get another slash.
    sys_copy_text(tmng->cur_dir, sizeof tmng->cur_dir, "/");
    active()->enter();
    EXPECT_STREQ(sys_get_lastplay(), "/x.mp3");
    EXPECT_EQ(sys_get_id(), SYS_ID_MUSIC);
}

TEST_F(Browser, PlayerNextAndPreviousWrapRound)
{
    // Real files of three formats, so that the player has something to open; t.txt and other must
    // be passed over by next and previous.
    ASSERT_EQ(ts_make_mp3(tree / "m1.mp3", 0.1), 0);
    ASSERT_EQ(ts_make_ogg(tree / "m2.ogg", 0.1), 0);
    ASSERT_EQ(ts_make_mp2(tree / "m3.mp2", 0.1), 0);
    touch("t.txt");
    touch("other");
    open(tree.path);
    // The order of the three is not known beforehand, so the expected songs are taken from the
    // listing.
    auto music = music_labels();
    ASSERT_EQ(music.size(), 3u);
    const std::string first = music.front(), last = music.back();
    select(last);
    active()->enter();
    ASSERT_EQ(sys_get_id(), SYS_ID_MUSIC);
    // Starting on music[2], the steps lead to music[0], music[2], music[1] and music[2], which
    // crosses the end of the list in both directions.
    struct { int value; std::string plays; } steps[] = {
        {MUSIC_NEXT, first},   // next after the last wraps to the first
        {MUSIC_PREV, last},    // previous before the first wraps to the last
        {MUSIC_PREV, music[1]},
        {MUSIC_NEXT, last},
    };
    for (auto &s : steps) {
        // Ends the player with the value it would hand back itself, which lets the browser choose
        // the song that follows.
        sys_return(s.value);
        EXPECT_EQ(sys_get_id(), SYS_ID_MUSIC) << s.value;
        // The browser and one player: the new player takes the old one's place and is not stacked
        // on it.
        EXPECT_EQ(sys_get_depth(), 2);
        EXPECT_EQ(sys_get_lastplay(), tree / s.plays) << s.value;
        EXPECT_EQ(app_text_current_pos(), line_of(s.plays));
    }
    sys_return(MUSIC_LEAVE);
    EXPECT_EQ(sys_get_depth(), 1);
    // The cursor has followed the songs, so leaving the player shows the last one played, not the
    // one first chosen.
    EXPECT_EQ(app_text_current_pos(), line_of(last));
}

TEST_F(Browser, ALoneMusicFilePlaysAgain)
{
    touch("only.mp3");
    touch("a.txt");
    open(tree.path);
    select("only.mp3");
    active()->enter();
    // With one music file the wrap leads back to the same file in either direction; a.txt is never
    // taken instead.
    for (int value : {MUSIC_NEXT, MUSIC_PREV}) {
        sys_return(value);
        EXPECT_EQ(sys_get_id(), SYS_ID_MUSIC) << value;
        EXPECT_EQ(sys_get_lastplay(), tree / "only.mp3");
    }
}

// A song played from a listing that holds no music file (as when its file
// was taken away): next and previous find none to play.
TEST_F(Browser, NoMusicFileMeansNoPlayer)
{
    mkdir_in("sub");
    ASSERT_EQ(ts_make_mp3(tree / "sub/elsewhere.mp3", 0.1), 0);
    touch("a.txt");
    open(tree.path);
    int start = app_text_current_pos();
    for (int value : {MUSIC_NEXT, MUSIC_PREV}) {
        // The player is called straight above the browser, not by enter, so the song it plays is
        // not in the browser's listing.
        sys_set_path((tree / "sub/elsewhere.mp3").c_str());
        sys_call(SYS_ID_MUSIC);
        sys_return(value);
        // Only the browser is left, and its cursor has not moved; the search has to end although
        // no entry matches.
        EXPECT_EQ(sys_get_depth(), 1) << value;
        EXPECT_EQ(app_text_current_pos(), start);
    }
}

TEST_F(Browser, StartsOnAFilesPath)
{
    ASSERT_EQ(ts_make_mp3(tree / "song.mp3", 0.2), 0);
    touch("readme", "hello\n");
    touch("data.bin");
    // A file of unknown kind is selected but not opened, hence depth 1. A missing one still lists
    // its directory, with the cursor on the first line.
    struct { const char *name; int active_id; int depth; const char *selected; } cases[] = {
        {"song.mp3", SYS_ID_MUSIC, 2, "song.mp3"},
        {"readme", SYS_ID_TEXT, 2, "readme"},
        {"data.bin", SYS_ID_DIR, 1, "data.bin"},
        {"gone.mp3", SYS_ID_DIR, 1, nullptr},
    };
    for (auto &c : cases) {
        // Emptied so that the check of the last song cannot pass on what the case before left.
        sys_set_lastplay("");
        open(tree / c.name);
        EXPECT_EQ(sys_get_id(), c.active_id) << c.name;
        EXPECT_EQ(sys_get_depth(), c.depth) << c.name;
        if (c.active_id == SYS_ID_MUSIC) {
            EXPECT_EQ(sys_get_lastplay(), tree / c.name);
        }
        if (c.active_id == SYS_ID_TEXT) {
            EXPECT_STREQ(app_get_text_line(0), "hello");
            // The text module has its own tmng; it must be closed before cur_dir and the selection
            // of the browser can be read. The player needs no such step.
            active()->cancel();
        }
        EXPECT_EQ(tmng->cur_dir, tree.path) << c.name;
        if (c.selected) {
            EXPECT_EQ(selected_name(), c.selected);
        } else {
            EXPECT_EQ(app_text_current_pos(), 0);
        }
        close_all();
    }
}

TEST_F(Browser, EmptyPathListsTheWorkingDirectory)
{
    ASSERT_EQ(chdir(tree.path.c_str()), 0);
    touch("here.txt");
    open("");
    // Compared with getcwd and not tree.path, as getcwd resolves symbolic links and the two could
    // differ in spelling.
    EXPECT_EQ(tmng->cur_dir, cwd());
    EXPECT_GE(line_of("here.txt"), 0);
    // The working directory belongs to the whole process, and another test expects to find it at
    // g_tmp.
    ASSERT_EQ(chdir(g_tmp->path.c_str()), 0);
}

TEST_F(Browser, DirectoryThatCannotBeEnteredListsNothing)
{
    touch("file");
    open(tree.path);
    // Empties the store first, so that a count of 0 after the listing shows nothing was added.
    app_text_reset();
    // A regular file stands where a directory is expected, so it cannot be entered.
    sys_copy_text(tmng->cur_dir, sizeof tmng->cur_dir, (tree / "file").c_str());
    app_text_dir_list();
    EXPECT_EQ(tmng->line_count, 0);
    // Cancel cuts "/file" from the path and so gets back to a directory that can be listed.
    active()->cancel();
    EXPECT_GE(line_of("file"), 0);
}

TEST_F(Browser, DirectoryThatCannotBeOpenedSaysSo)
{
    open(tree.path);
    app_text_reset();
    // No descriptor left for opendir: the lowest free one becomes the limit.
    int spare = dup(0);
    close(spare);
    struct rlimit old, low;
    getrlimit(RLIMIT_NOFILE, &old);
    // Copied so that the hard limit stays as it is; the soft limit can then be raised again
    // without privileges.
    low = old;
    // dup gives the lowest free number. If that is 7, then 0 to 6 are taken, and a limit of 7
    // allows no number above 6, so opendir fails.
    low.rlim_cur = spare;
    // The capture needs descriptors for its own temporary file, so it starts before the limit is
    // lowered and is read after the limit is back.
    testing::internal::CaptureStdout();
    setrlimit(RLIMIT_NOFILE, &low);
    app_text_dir_list();
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to dir open\n");
    EXPECT_EQ(tmng->line_count, 0);
    EXPECT_EQ(cwd(), g_tmp->path);
}

// Full paths around the sizes buffers once had and the file system's own
// limit: a file or directory whose path the file system takes whole (at most
// PATH_MAX - 1 bytes) is played or entered; one byte more is refused, and the
// browser stays where it was.
TEST_F(Browser, PathsUpToTheFileSystemsLimitOpen)
{
    // PATH_MAX counts the closing null byte, so a path of PATH_MAX - 1 bytes is the longest taken
    // and PATH_MAX itself is the case refused.
    const size_t lengths[] = {511, 512, 513, 1023, 1024, 1025, PATH_MAX - 1, PATH_MAX};
    for (size_t len : lengths) {
        SCOPED_TRACE(len);
        std::string root = tree / std::to_string(len);
        ASSERT_EQ(0, mkdir(root.c_str(), 0755));
        // Both paths have exactly len bytes and the same parent, on which the cutting of sub_name
        // below relies.
        std::string mp3 = ts_path_of(root, len, ".mp3"), sub = ts_path_of(root, len, "d");
        ASSERT_EQ(len, mp3.size());
        ASSERT_EQ(len, sub.size());
        std::string parent = mp3.substr(0, mp3.rfind('/'));
        std::string mp3_name = mp3.substr(parent.size() + 1), sub_name = sub.substr(parent.size() + 1);
        // The shell goes into the parent and makes both by their short names, as a full path of
        // PATH_MAX bytes would be refused by the system.
        ASSERT_EQ(0, ts_run("cd " + ts_quote(parent) + " && : >" + ts_quote(mp3_name) + " && mkdir " + ts_quote(sub_name)));
        bool fits = len < PATH_MAX;

        open(parent);
        // Remembered to show that entering or refusing a directory keeps the same array of
        // entries.
        dir_item *items = tmng->dir_items;
        select(mp3_name);
        active()->enter();
        ASSERT_EQ(fits ? 2 : 1, sys_get_depth());
        if (fits) {
            EXPECT_EQ(SYS_ID_MUSIC, sys_get_id());
            EXPECT_EQ(mp3, sys_get_lastplay());
            sys_return(MUSIC_LEAVE);
        }
        select("<" + sub_name + ">");
        active()->enter();
        // On refusal the path must be the parent whole, not a shortened form of the path that did
        // not fit.
        EXPECT_EQ(fits ? sub : parent, std::string(tmng->cur_dir));
        EXPECT_EQ(items, tmng->dir_items);
        EXPECT_GE(line_of("<..>"), 0);
        close_all();
    }
}

// A browser started on the path of a file as long as the file system takes
// lists its directory and plays it at once.
TEST_F(Browser, StartPathOfTheLongestFilePlaysIt)
{
    std::string mp3 = ts_path_of(tree.path, PATH_MAX - 1, ".mp3");
    ASSERT_FALSE(mp3.empty());
    // An empty file is enough, since the test asks only that the player was called with the whole
    // path.
    ts_write_file(mp3, "");
    open(mp3);
    EXPECT_EQ(2, sys_get_depth());
    EXPECT_EQ(mp3, sys_get_lastplay());
    close_all();
}

TEST_F(Browser, AwkwardNamesAreListedAndOpenedAsTheyAre)
{
    // Quotes, percent signs that a printf format would take as directives, two blanks in a row,
    // bytes that are not valid UTF-8, and one character of three bytes.
    const std::string names[] = {
        "it's \"q\".mp3", "100% %s %d.mp3", "two  blanks .mp3", "\xff\xfe\x80 bad.mp3", "\xe3\x81\x82.mp3",
    };
    for (auto &n : names)
        touch(n);
    touch("quote's.txt", "q line\n");
    open(tree.path);
    for (auto &n : names) {
        select(n);
        EXPECT_EQ(selected_name(), n);
        active()->enter();
        EXPECT_EQ(sys_get_id(), SYS_ID_MUSIC) << n;
        EXPECT_EQ(sys_get_lastplay(), tree / n);
        sys_return(MUSIC_LEAVE);
        SDL_FillRect(g_screen, nullptr, 0);
        // Drawn with each name under the cursor, so that the odd bytes also pass through the text
        // output. No pixels are compared.
        active()->draw();
    }
    select("quote's.txt");
    active()->enter();
    ASSERT_EQ(sys_get_id(), SYS_ID_TEXT);
    EXPECT_STREQ(app_get_text_line(0), "q line");
}

TEST_F(Browser, FooterShowsTheCurrentDirectory)
{
    open(tree.path);
    EXPECT_EQ(tmng->footer_lines, 1);
    // The one footer line takes its room from the listing, which is left with 13 lines.
    EXPECT_EQ(tmng->view_lines, 13);
    SDL_FillRect(g_screen, nullptr, 0);
    active()->draw();
    int cyan = 0;
    for (int y = 222; y < 240; y++)
        for (int x = 0; x < 315; x++) {
            Uint8 r, g, b;
            // The pitch is in bytes and a pixel takes two, hence the half: 640 bytes to a row are
            // 320 pixels.
            SDL_GetRGB(((Uint16 *)g_screen->pixels)[y * g_screen->pitch / 2 + x], g_screen->format, &r, &g, &b);
            cyan += r < 60 && g > 200 && b > 200;
        }
    // Only a lower bound, because the number of lit pixels depends on the path of the temporary
    // directory.
    EXPECT_GT(cyan, 50);
}

} // namespace
