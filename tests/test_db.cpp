// The song database, the scan and the queries against real database files in
// a temporary working directory: the rows a scan enters from temporary trees,
// its limits and cut-offs, the lists the queries build, and database files
// that are damaged, read-only or locked by another connection.
#include "mini_db_test.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace {

typedef std::vector<std::string> Row;   // path, title, artist, album; "(null)" for SQL NULL

const char *const TAGGED_MP3 = "tagged.mp3";   // Title A / Art / Alb
const char *const TAGGED_OGG = "tagged.ogg";   // Title B / Art O / Alb O
const char *const BARE_MP3 = "bare.mp3";       // no tag
const char *const BARE_MP2 = "bare.mp2";       // no tag

std::string cell(const char *s)
{
    return s ? s : "(null)";
}

void make_dirs(const std::string &path)
{
    ASSERT_EQ(0, ts_run("mkdir -p " + ts_quote(path)));
}

// The entry names of a directory in the order readdir yields them.
std::vector<std::string> listing(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

bool listed_before(const std::string &dir, const std::string &a, const std::string &b)
{
    std::vector<std::string> names = listing(dir);
    auto ia = std::find(names.begin(), names.end(), a);
    auto ib = std::find(names.begin(), names.end(), b);
    return ia != names.end() && ib != names.end() && ia < ib;
}

class Db : public ::testing::Test {
protected:
    static TempDir *media;
    TempDir work;   // the working directory, where "vesktrob.db" lands
    std::string old_cwd;
    int scan_busy_ms = 0;   // the program's own wait, put back after each test

    static void SetUpTestSuite()
    {
        media = new TempDir;
        ASSERT_EQ(0, ts_make_mp3(*media / TAGGED_MP3, 0.1, "Title A", "Art", "Alb"));
        ASSERT_EQ(0, ts_make_ogg(*media / TAGGED_OGG, 0.1, "Title B", "Art O", "Alb O"));
        ASSERT_EQ(0, ts_make_mp3(*media / BARE_MP3, 0.1));
        ASSERT_EQ(0, ts_make_mp2(*media / BARE_MP2, 0.1));
    }

    static void TearDownTestSuite()
    {
        delete media;
        media = nullptr;
    }

    void SetUp() override
    {
        char cwd[1024];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        old_cwd = cwd;
        ASSERT_EQ(0, chdir(work.path.c_str()));
        g_db_rows_per_commit = 256;
        scan_busy_ms = g_db_scan_busy_ms;
    }

    void TearDown() override
    {
        db_free();
        g_db_rows_per_commit = 256;
        g_db_scan_busy_ms = scan_busy_ms;
        g_db_scan_hook = nullptr;
        ASSERT_EQ(0, chdir(old_cwd.c_str()));
    }

    // Copies one of the made media files to dst, making its directories.
    static void put(const std::string &dst, const char *src)
    {
        make_dirs(dst.substr(0, dst.rfind('/')));
        ASSERT_EQ(ts_copy_file(*media / src, dst), 0) << dst;
    }

    std::string db_path() const { return work / DB_FILE; }

    // Every row of the database file, read through a connection of its own.
    std::vector<Row> rows() const
    {
        std::vector<Row> out;
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return out;
        }
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "SELECT path,title,artist,album FROM songlist ORDER BY path;", -1, &st,
                           nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            Row r;
            for (int c = 0; c < 4; c++)
                r.push_back(cell((const char *)sqlite3_column_text(st, c)));
            out.push_back(r);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    // Inserts one row through the program's connection; NULL gives SQL NULL.
    static void insert(const char *path, const char *title, const char *artist, const char *album)
    {
        char *sql = sqlite3_mprintf("INSERT INTO songlist VALUES (%Q,%Q,%Q,%Q);", path, title, artist,
                                    album);
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(g_db, sql, nullptr, nullptr, nullptr));
        sqlite3_free(sql);
    }

    // A tree of n tagged mp3 files directly under dir.
    static void put_songs(const std::string &dir, int n)
    {
        for (int i = 0; i < n; i++)
            put(dir + "/s" + std::to_string(i) + ".mp3", TAGGED_MP3);
    }

    // music/a.mp3 and music/sub/b.ogg, tagged; returns the tree's root.
    std::string put_pair() const
    {
        std::string root = work / "music";
        put(root + "/a.mp3", TAGGED_MP3);
        put(root + "/sub/b.ogg", TAGGED_OGG);
        return root;
    }

    // The rows of put_pair's files scanned from start.
    static std::vector<Row> pair_rows(const std::string &start)
    {
        return {{start + "/a.mp3", "Title A", "Art", "Alb"},
                {start + "/sub/b.ogg", "Title B", "Art O", "Alb O"}};
    }

    // The walk follows the directory's own order, so a test that needs a song
    // walked before or after another entry remakes both until the directory
    // lists them so: a new name changes a hashed order, swapping the creation
    // order covers the directories listed by age.
    static std::string song_listed(bool before, const std::string &dir, const std::string &other,
                                   const std::function<void()> &make_other,
                                   const std::function<void()> &remove_other = nullptr)
    {
        for (int i = 0; i < 40; i++) {
            std::string song = "song" + std::to_string(i) + ".mp3";
            if (i % 2)
                make_other();
            put(dir + "/" + song, TAGGED_MP3);
            if (i % 2 == 0)
                make_other();
            if (before ? listed_before(dir, song, other) : listed_before(dir, other, song))
                return song;
            remove((dir + "/" + song).c_str());
            if (remove_other)
                remove_other();
            else
                remove((dir + "/" + other).c_str());
        }
        return "";
    }

    static std::string song_listed_before(const std::string &dir, const std::string &other,
                                          const std::function<void()> &make_other)
    {
        return song_listed(true, dir, other, make_other);
    }
};

TempDir *Db::media;

std::vector<Row> sorted(std::vector<Row> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// ---- scan ----

TEST_F(Db, ScanEntersMusicFilesWithTheirTags)
{
    std::string root = work / "music";
    put(root + "/a.mp3", TAGGED_MP3);
    put(root + "/sub/b.ogg", TAGGED_OGG);
    put(root + "/sub/deeper/d.Ogg", TAGGED_OGG);
    put(root + "/.hidden.mp3", TAGGED_MP3);
    put(root + "/.hdir/c.mp2", BARE_MP2);
    put(root + "/SONG.MP3", BARE_MP3);
    put(root + "/sub/notes.txt", TAGGED_MP3);
    put(root + "/sub/readme", TAGGED_MP3);
    ts_write_file(root + "/bad.mpa", std::string(4000, 'z'));
    ts_write_file(root + "/bad.ogg", std::string(4000, 'z'));
    ts_write_file(root + "/empty.ogg", "");
    // A named pipe with a music name is passed over: opening it would block for good.
    ASSERT_EQ(0, mkfifo((root + "/sub/pipe.mp3").c_str(), 0644));
    db_init();
    ASSERT_NE(nullptr, g_db);
    alarm(60);
    EXPECT_EQ(0, db_walk(root.c_str()));
    alarm(0);
    std::vector<Row> expected = sorted({
        {root + "/a.mp3", "Title A", "Art", "Alb"},
        {root + "/sub/b.ogg", "Title B", "Art O", "Alb O"},
        {root + "/sub/deeper/d.Ogg", "Title B", "Art O", "Alb O"},
        {root + "/.hdir/c.mp2", "c", "Unknown", "Unknown"},
        {root + "/SONG.MP3", "SONG", "Unknown", "Unknown"},
        {root + "/bad.mpa", "bad", "Unknown", "Unknown"},   // opened as MPEG, no audio
        {root + "/bad.ogg", "bad", "Unknown", "Unknown"},   // opened as Vorbis, no audio
        {root + "/empty.ogg", "empty", "Unknown", "Unknown"},
    });
    EXPECT_EQ(expected, rows());
    EXPECT_NE(0, sqlite3_get_autocommit(g_db));   // no transaction left open
}

// FLAC, Ogg FLAC, Opus and WAV go into the library like the others, with
// their tags; a file named as one format and holding another is entered too.
TEST_F(Db, ScanEntersFlacOpusAndWavWithTheirTags)
{
    std::string root = work / "lossless", wav = work / "tone.wav";
    make_dirs(root + "/sub");
    ts_make_wav(wav, 0.3);
    const char *tags = " -T TITLE=Flac -T ARTIST='Art F' -T ALBUM='Alb F' ";
    ASSERT_EQ(0, ts_run("flac --totally-silent" + std::string(tags) + "-o " + ts_quote(root + "/a.flac") + " " + ts_quote(wav)
                        + " && flac --ogg --totally-silent -T TITLE=OggFlac -o " + ts_quote(root + "/sub/b.oga") + " "
                        + ts_quote(wav) + " && opusenc --quiet --title Opus --artist 'Art P' --album 'Alb P' " + ts_quote(wav)
                        + " " + ts_quote(root + "/c.OPUS") + " && cp " + ts_quote(wav) + " " + ts_quote(root + "/D.Wav")
                        + " && cp " + ts_quote(root + "/a.flac") + " " + ts_quote(root + "/sub/e.mp3")));
    db_init();
    ASSERT_NE(nullptr, g_db);
    EXPECT_EQ(0, db_walk(root.c_str()));
    std::vector<Row> expected = sorted({
        {root + "/a.flac", "Flac", "Art F", "Alb F"},
        {root + "/sub/b.oga", "OggFlac", "Unknown", "Unknown"},
        {root + "/c.OPUS", "Opus", "Art P", "Alb P"},
        {root + "/D.Wav", "D", "Unknown", "Unknown"},
        {root + "/sub/e.mp3", "Flac", "Art F", "Alb F"},
    });
    EXPECT_EQ(expected, rows());
}

// The names of files opened in the watched directories since the last call:
// what the scan read, since it opens a file only to read its tags.
struct OpenWatch {
    int fd = inotify_init1(IN_NONBLOCK);
    std::map<int, std::string> dirs;

    void watch(const std::string &dir) { dirs[inotify_add_watch(fd, dir.c_str(), IN_OPEN)] = dir; }
    ~OpenWatch() { close(fd); }

    std::set<std::string> opened()
    {
        std::set<std::string> names;
        alignas(struct inotify_event) char buf[8192];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            for (char *p = buf; p < buf + n;) {
                const struct inotify_event *e = (const struct inotify_event *)p;
                if (e->len > 0 && !(e->mask & IN_ISDIR))
                    names.insert(dirs[e->wd] + "/" + e->name);
                p += sizeof *e + e->len;
            }
        }
        return names;
    }
};

// A rescan reads no stored file: a file whose tags changed keeps its first
// row, a deleted file keeps its row, and only a new file is opened and added.
TEST_F(Db, RescanReadsOnlyNewFilesAndKeepsOldRows)
{
    std::string root = put_pair();
    OpenWatch files;
    ASSERT_LE(0, files.fd);
    files.watch(root);
    files.watch(root + "/sub");
    db_init();
    ASSERT_EQ(0, db_walk(root.c_str()));
    std::vector<Row> first = rows();
    ASSERT_EQ(sorted(pair_rows(root)), first);
    EXPECT_EQ((std::set<std::string>{root + "/a.mp3", root + "/sub/b.ogg"}), files.opened());

    ASSERT_EQ(0, ts_tag_id3(root + "/a.mp3", "Changed", "Other", "Else"));
    files.opened();
    EXPECT_EQ(0, db_walk(root.c_str()));
    EXPECT_EQ(first, rows());
    EXPECT_EQ(std::set<std::string>{}, files.opened());

    ASSERT_EQ(0, remove((root + "/sub/b.ogg").c_str()));
    put(root + "/new.mp3", BARE_MP3);
    files.opened();
    EXPECT_EQ(0, db_walk(root.c_str()));
    EXPECT_EQ(std::set<std::string>{root + "/new.mp3"}, files.opened());
    std::vector<Row> expected = first;
    expected.push_back({root + "/new.mp3", "new", "Unknown", "Unknown"});
    EXPECT_EQ(sorted(expected), rows());
}

TEST_F(Db, TrailingSlashEntersEveryFileUnderASecondPath)
{
    std::string root = put_pair();
    db_init();
    EXPECT_EQ(0, db_walk(root.c_str()));
    EXPECT_EQ(0, db_walk((root + "/").c_str()));
    std::vector<Row> expected = pair_rows(root), doubled = pair_rows(root + "/");
    expected.insert(expected.end(), doubled.begin(), doubled.end());
    EXPECT_EQ(sorted(expected), rows());
}

// The walk of one level called on its own, outside db_walk, enters its files
// the same way; a depth at the limit opens nothing.
TEST_F(Db, WalkOfOneLevelOnItsOwnEntersItsFiles)
{
    std::string root = put_pair();
    db_init();
    EXPECT_EQ(-1, db_walk_nest(root.c_str(), DB_DEPTH_MAX));
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(0, db_walk_nest(root.c_str(), DB_DEPTH_MAX - 2));
    EXPECT_EQ(sorted(pair_rows(root)), rows());
    EXPECT_NE(0, sqlite3_get_autocommit(g_db));
}

TEST_F(Db, StartPathThatIsNoDirectoryEntersNothing)
{
    std::string root = work / "music";
    put(root + "/a.mp3", TAGGED_MP3);
    std::string file = root + "/a.mp3", missing = root + "/missing";
    db_init();
    const char *starts[] = {file.c_str(), missing.c_str(), "", nullptr};
    for (const char *start : starts) {
        SCOPED_TRACE(start ? start : "NULL");
        EXPECT_EQ(-1, db_walk(start));
        EXPECT_TRUE(rows().empty());
    }
}

TEST_F(Db, MusicFilesThirtyOneLevelsDownAreEntered)
{
    std::string dir = work / "music";
    for (int i = 1; i <= 31; i++)
        dir += "/d" + std::to_string(i);
    put(dir + "/deep.mp3", BARE_MP3);
    db_init();
    EXPECT_EQ(0, db_walk((work / "music").c_str()));
    std::vector<Row> expected = {{dir + "/deep.mp3", "deep", "Unknown", "Unknown"}};
    EXPECT_EQ(expected, rows());
}

// Runs walk as an unprivileged user in a child process, as setpriv
// --reuid=nobody --regid=nogroup --clear-groups would (root ignores mode
// bits); the walk's result, or a value below -1 when the child failed.
int walk_unprivileged(const std::function<int()> &walk)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0) {
            struct passwd *pw = getpwnam("nobody");
            struct group *gr = getgrnam("nogroup");
            uid_t uid = pw ? pw->pw_uid : 65534;
            gid_t gid = gr ? gr->gr_gid : 65534;
            if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
                _exit(10);
        }
        _exit(walk() + 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -100;
    return WEXITSTATUS(status) - 1;
}

// A tree whose faults the walk meets as an unprivileged user: a directory it
// may not read, a chain deeper than the limit, a link loop, and second links
// to a directory and to a file. The fault is passed over and each readable
// song is entered once; each tree is made so that a song is walked after the
// fault, so a fault that ended the scan would lose it.
TEST_F(Db, TreeFaultsPassOverTheirPartAndEnterEachSongOnce)
{
    ASSERT_EQ(0, chmod(work.path.c_str(), 0777));
    struct Case {
        const char *name;
        int result;
        std::function<std::vector<std::string>(const std::string &)> make;   // the expected paths below root
    } cases[] = {
        {"unreadable directory", -1, [&](const std::string &root) -> std::vector<std::string> {
             put(root + "/sub/two.mp3", TAGGED_MP3);
             put(root + "/three.mp3", TAGGED_MP3);
             std::string song = song_listed(false, root, "locked", [&] {
                 put(root + "/locked/inner.mp3", TAGGED_MP3);
                 chmod((root + "/locked").c_str(), 0);
             }, [&] { ts_run("rm -rf " + ts_quote(root + "/locked")); });
             return {"/" + song, "/sub/two.mp3", "/three.mp3"};
         }},
        {"chain 35 levels deep", -1, [&](const std::string &root) -> std::vector<std::string> {
             std::string chain, d31;
             for (int i = 1; i <= 35; i++) {
                 chain += "/c" + std::to_string(i);
                 if (i == 31)
                     d31 = chain;
             }
             put(root + d31 + "/at31.mp3", TAGGED_MP3);
             put(root + d31 + "/c32/at32.mp3", TAGGED_MP3);
             put(root + chain + "/at35.mp3", TAGGED_MP3);
             std::string song = song_listed(false, root, "c1", [] {}, [] {});
             return {d31 + "/at31.mp3", "/" + song};
         }},
        {"link loop", 0, [&](const std::string &root) -> std::vector<std::string> {
             put(root + "/a/x.mp3", TAGGED_MP3);
             put(root + "/b.mp3", TAGGED_MP3);
             put(root + "/c/y.mp3", TAGGED_MP3);
             symlink("..", (root + "/a/up").c_str());
             symlink(".", (root + "/c/here").c_str());
             return {"/a/x.mp3", "/b.mp3", "/c/y.mp3"};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string root = work / "tree";
        make_dirs(root);
        std::vector<std::string> expected = c.make(root);
        ASSERT_FALSE(expected.back() == "/");
        remove(db_path().c_str());
        EXPECT_EQ(c.result, walk_unprivileged([&] {
            db_init();
            int rc = db_walk(root.c_str());
            db_free();
            return rc;
        }));
        std::vector<std::string> paths;
        for (const Row &r : rows())
            paths.push_back(r[0].substr(root.size()));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, paths);
        ts_run("chmod -R u+rwx " + ts_quote(root) + "; rm -rf " + ts_quote(root));
    }
}

// A directory and a file reached by several names (a second link to the
// directory, a symbolic and a hard link to the file) are each entered once,
// under the path the walk met first.
TEST_F(Db, FilesReachedThroughSeveralLinksAreEnteredOnceUnderTheFirstPath)
{
    std::string root = work / "music";
    put(root + "/real/s.mp3", TAGGED_MP3);
    put(root + "/t.mp3", BARE_MP3);
    ASSERT_EQ(0, symlink("real", (root + "/again").c_str()));
    ASSERT_EQ(0, symlink("real/s.mp3", (root + "/soft.mp3").c_str()));
    ASSERT_EQ(0, link((root + "/real/s.mp3").c_str(), (root + "/hard.mp3").c_str()));
    std::vector<std::string> names;   // the paths of s.mp3 in the order the walk meets them
    for (const std::string &name : listing(root)) {
        if (name == "real" || name == "again")
            names.push_back(root + "/" + name + "/s.mp3");
        else if (name == "soft.mp3" || name == "hard.mp3")
            names.push_back(root + "/" + name);
    }
    ASSERT_EQ(4u, names.size());
    db_init();
    EXPECT_EQ(0, db_walk(root.c_str()));
    std::vector<Row> expected = sorted({
        {names[0], "Title A", "Art", "Alb"},
        {root + "/t.mp3", "t", "Unknown", "Unknown"},
    });
    EXPECT_EQ(expected, rows());
}

// Zero-filled music files of several hundred MB (preallocated downloads,
// sparse here) beside a real song: the scan has entered them all within a
// generous second, the zeros with their fallbacks.
TEST_F(Db, ScanEntersHugeZeroFilledFilesQuickly)
{
    std::string root = work / "music";
    put(root + "/good.mp3", TAGGED_MP3);
    for (const char *name : {"/zeros.mp3", "/zeros.ogg", "/zeros.mp2"}) {
        ts_write_file(root + name, "");
        ASSERT_EQ(0, truncate((root + name).c_str(), (off_t)600 << 20));
    }
    db_init();
    // Timed to the last file entered: the commit's sync after it is the disk's.
    static double start, last;
    static int entered;
    entered = 0;
    g_db_scan_hook = [](int files) {
        entered = files;
        last = ts_now_ms();
    };
    start = ts_now_ms();
    EXPECT_EQ(0, db_walk(root.c_str()));
    g_db_scan_hook = nullptr;
    EXPECT_EQ(4, entered);
    EXPECT_LT(last - start, 1000.0);
    std::vector<Row> expected = sorted({
        {root + "/good.mp3", "Title A", "Art", "Alb"},
        {root + "/zeros.mp3", "zeros", "Unknown", "Unknown"},
        {root + "/zeros.ogg", "zeros", "Unknown", "Unknown"},
        {root + "/zeros.mp2", "zeros", "Unknown", "Unknown"},
    });
    EXPECT_EQ(expected, rows());
}

// Entry paths around the sizes buffers once had and the file system's own
// limit: every path the file system takes whole (at most PATH_MAX - 1 bytes)
// is entered, as the player can open it; a longer file path, and everything
// below a directory whose files' paths would be longer, is passed over and
// the scan goes on.
TEST_F(Db, EntryPathsUpToTheFileSystemsLimitAreEntered)
{
    std::string root = work / "music";
    make_dirs(root);
    std::vector<Row> expected = {{root + "/after.mp3", "after", "Unknown", "Unknown"}};
    put(root + "/after.mp3", BARE_MP3);
    const size_t lengths[] = {512, 1023, 1024, 1025, PATH_MAX - 1, PATH_MAX};
    for (size_t len : lengths) {
        std::string level = root + "/" + std::to_string(len);
        make_dirs(level);
        std::string path = ts_path_of(level, len, ".mp3");
        ASSERT_EQ(len, path.size());
        size_t slash = path.rfind('/');
        ASSERT_EQ(0, ts_copy_into(*media / BARE_MP3, path.substr(0, slash), path.substr(slash + 1)));
        std::string name = path.substr(slash + 1);
        if (len < PATH_MAX)
            expected.push_back({path, name.substr(0, name.size() - 4), "Unknown", "Unknown"});
    }
    // A directory of PATH_MAX - 3 bytes: "/" and a one-letter name do not fit.
    make_dirs(root + "/deep");
    std::string deep = ts_path_of(root + "/deep", PATH_MAX - 3, "d");
    ASSERT_EQ(0, mkdir(deep.c_str(), 0755));
    ASSERT_EQ(0, ts_copy_into(*media / BARE_MP3, deep, "x.mp3"));
    db_init();
    EXPECT_EQ(0, db_walk(root.c_str()));
    EXPECT_EQ(sorted(expected), rows());
}

// Apostrophes, double quotes, percent signs and non-ASCII text in names and
// tags are stored and found exactly.
TEST_F(Db, QuotesPercentsAndNonAsciiAreStoredAndFoundExactly)
{
    std::string root = work / "music";
    std::string path = root + "/it's \"q\" 100% \xc3\xbc\xe6\x97\xa5.ogg";
    const char *title = "Don't \"stop\" 100%s \xc3\xa9";
    const char *artist = "O'Brien & \xe6\x97\xa5\xe6\x9c\xac";
    const char *album = "Rock 'n' Roll %d%%";
    put(path, TAGGED_OGG);
    ASSERT_EQ(0, ts_tag_ogg(path, title, artist, album));
    put(root + "/other.mp3", TAGGED_MP3);
    db_init();
    ASSERT_EQ(0, db_walk(root.c_str()));
    std::vector<Row> expected = sorted({
        {path, title, artist, album},
        {root + "/other.mp3", "Title A", "Art", "Alb"},
    });
    EXPECT_EQ(expected, rows());

    struct Filter { const char *artist, *album; } filters[] = {
        {artist, nullptr}, {nullptr, album}, {artist, album},
    };
    for (const Filter &f : filters) {
        song_entry *list = db_songlist(f.artist, f.album);
        ASSERT_NE(nullptr, list);
        ASSERT_EQ(2, db_songlist_count(list, DB_KIND_SONG));
        EXPECT_EQ(path, list[0].path);
        EXPECT_STREQ(title, list[0].title);
        EXPECT_STREQ(artist, list[0].artist);
        EXPECT_STREQ(album, list[0].album);
        db_songlist_free(list);
    }
}

TEST_F(Db, CommitBatchesKeepEveryRowAndCloseTheTransaction)
{
    std::string root = work / "music";
    put_songs(root, 7);
    for (int batch : {0, 1, 2, 3, 7, 256}) {
        SCOPED_TRACE(batch);
        g_db_rows_per_commit = batch;
        remove(db_path().c_str());
        db_init();
        EXPECT_EQ(0, db_walk(root.c_str()));
        EXPECT_EQ(7u, rows().size());
        EXPECT_NE(0, sqlite3_get_autocommit(g_db));
        db_free();
    }
}

TEST_F(Db, WithoutConnectionNothingIsEnteredOrListed)
{
    std::string root = work / "music";
    put_songs(root, 2);
    ASSERT_EQ(nullptr, g_db);
    EXPECT_EQ(0, db_walk(root.c_str()));
    db_update_file((root + "/s0.mp3").c_str());
    EXPECT_NE(0, access(db_path().c_str(), F_OK));   // no database file made
    EXPECT_EQ(nullptr, db_kind_list(DB_KIND_ARTIST));
    EXPECT_EQ(nullptr, db_kind_list(DB_KIND_ALBUM));
    EXPECT_EQ(nullptr, db_songlist(nullptr, nullptr));
    EXPECT_EQ(nullptr, db_songlist("Art", "Alb"));
    EXPECT_EQ(nullptr, db_menu(nullptr, DB_KIND_SONG));
    EXPECT_EQ(0, db_count_menu(nullptr));
    EXPECT_EQ(0, db_songlist_count(nullptr, DB_KIND_SONG));
    db_songlist_free(nullptr);
    db_free_menu(nullptr);
    db_free();
    EXPECT_EQ(nullptr, g_db);
}

TEST_F(Db, UpdateFileOutsideAScanEntersOneRowOnce)
{
    std::string song = work / "one.mp3";
    put(song, TAGGED_MP3);
    db_init();
    db_update_file(song.c_str());
    ASSERT_EQ(0, ts_tag_id3(song, "Changed"));
    db_update_file(song.c_str());
    std::vector<Row> expected = {{song, "Title A", "Art", "Alb"}};
    EXPECT_EQ(expected, rows());
}

// ---- queries ----

// Each query of an empty table: only the end entry, an empty menu.
TEST_F(Db, EmptyTableGivesEndEntryAndEmptyMenu)
{
    db_init();
    struct Query { song_entry *list; int kind; } queries[] = {
        {db_kind_list(DB_KIND_ARTIST), DB_KIND_ARTIST},
        {db_kind_list(DB_KIND_ALBUM), DB_KIND_ALBUM},
        {db_songlist(nullptr, nullptr), DB_KIND_SONG},
        {db_songlist("a", nullptr), DB_KIND_SONG},
        {db_songlist(nullptr, "b"), DB_KIND_SONG},
        {db_songlist("a", "b"), DB_KIND_SONG},
    };
    for (const Query &q : queries) {
        ASSERT_NE(nullptr, q.list);
        EXPECT_EQ(0, q.list[0].used);
        EXPECT_EQ(nullptr, q.list[0].path);
        EXPECT_EQ(1, db_songlist_count(q.list, q.kind));
        menu_item *menu = db_menu(q.list, q.kind);
        ASSERT_NE(nullptr, menu);
        EXPECT_EQ(nullptr, menu[0].text);
        EXPECT_EQ(0, db_count_menu(menu));
        db_free_menu(menu);
        db_songlist_free(q.list);
    }
}

std::multiset<std::string> menu_texts(menu_item *menu)
{
    std::multiset<std::string> out;
    for (int i = 0; menu && menu[i].text; i++)
        out.insert(menu[i].text);
    return out;
}

TEST_F(Db, KindListsHoldEachValueOnce)
{
    db_init();
    insert("/m/1.mp3", "One", "Abba", "Gold");
    insert("/m/2.mp3", "Two", "Queen", "Gold");
    insert("/m/3.mp3", "Three", "Abba", "Arrival");
    insert("/m/4.mp3", "", "", "");
    insert("/m/5.mp3", "", "", "");
    struct Case { int kind; int count; std::multiset<std::string> texts; } cases[] = {
        {DB_KIND_ARTIST, 4, {"", "Abba", "Queen"}},
        {DB_KIND_ALBUM, 4, {"", "Arrival", "Gold"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        song_entry *list = db_kind_list(c.kind);
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(c.count, db_songlist_count(list, c.kind));
        for (int i = 0; i < c.count - 1; i++) {
            EXPECT_EQ(1, list[i].used);
            EXPECT_EQ(nullptr, list[i].path);
            EXPECT_EQ(nullptr, list[i].title);
            EXPECT_EQ(nullptr, c.kind == DB_KIND_ARTIST ? list[i].album : list[i].artist);
        }
        menu_item *menu = db_menu(list, c.kind);
        EXPECT_EQ(c.count - 1, db_count_menu(menu));
        EXPECT_EQ(c.texts, menu_texts(menu));
        db_free_menu(menu);   // before the list, whose texts it shows
        db_songlist_free(list);
    }
}

TEST_F(Db, SongFiltersMatchExactly)
{
    db_init();
    insert("/m/1.mp3", "One", "O'Brien", "Rock 'n' Roll");
    insert("/m/2.mp3", "Two", "O'Brien", "Quiet");
    insert("/m/3.mp3", "Three", "Other", "Rock 'n' Roll");
    insert("/m/4.mp3", "Four", "o'brien", "rock 'n' roll");
    struct Case { const char *artist, *album; std::multiset<std::string> titles; } cases[] = {
        {nullptr, nullptr, {"One", "Two", "Three", "Four"}},
        {"O'Brien", nullptr, {"One", "Two"}},
        {nullptr, "Rock 'n' Roll", {"One", "Three"}},
        {"O'Brien", "Rock 'n' Roll", {"One"}},
        {"Nobody", nullptr, {}},
        {"x' OR '1'='1", nullptr, {}},
        {nullptr, "x' OR '1'='1", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.artist ? c.artist : "NULL") + " / " + (c.album ? c.album : "NULL"));
        song_entry *list = db_songlist(c.artist, c.album);
        ASSERT_NE(nullptr, list);
        int n = db_songlist_count(list, DB_KIND_SONG);
        EXPECT_EQ((int)c.titles.size() + 1, n);
        for (int i = 0; i < n - 1; i++) {
            EXPECT_EQ(1, list[i].used);
            EXPECT_NE(nullptr, list[i].path);
            EXPECT_STREQ(c.artist ? c.artist : list[i].artist, list[i].artist);
            EXPECT_STREQ(c.album ? c.album : list[i].album, list[i].album);
        }
        menu_item *menu = db_menu(list, DB_KIND_SONG);
        EXPECT_EQ(c.titles, menu_texts(menu));
        db_free_menu(menu);
        db_songlist_free(list);
    }
}

// A column that is SQL NULL (never written by the program) gives a NULL
// field, which ends the count and the menu; the list still frees every row.
TEST_F(Db, SqlNullColumnEndsTheMenu)
{
    db_init();
    insert("/m/1.mp3", "One", "A", "X");
    insert("/m/2.mp3", nullptr, "B", "Y");
    insert("/m/3.mp3", "Three", "C", "Z");
    song_entry *list = db_songlist(nullptr, nullptr);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(1, list[2].used);   // all three rows were read
    EXPECT_STREQ("/m/2.mp3", list[1].path);
    EXPECT_EQ(nullptr, list[1].title);
    EXPECT_EQ(2, db_songlist_count(list, DB_KIND_SONG));
    EXPECT_EQ(4, db_songlist_count(list, DB_KIND_ARTIST));
    menu_item *menu = db_menu(list, DB_KIND_SONG);
    EXPECT_EQ(1, db_count_menu(menu));
    EXPECT_STREQ("One", menu[0].text);
    db_free_menu(menu);
    db_songlist_free(list);
}

// A query's rows read whole with sqlite3_get_table, the way the lists were
// first built: the oracle for the stepped lists.
std::vector<Row> table_of(const char *sql)
{
    char **table = nullptr;
    int n = 0, cols = 0;
    std::vector<Row> out;
    if (sqlite3_get_table(g_db, sql, &table, &n, &cols, nullptr) != SQLITE_OK)
        return out;
    for (int r = 1; r <= n; r++) {
        Row row;
        for (int c = 0; c < cols; c++)
            row.push_back(cell(table[r * cols + c]));
        out.push_back(row);
    }
    sqlite3_free_table(table);
    return out;
}

// A list's rows as the query filled them; the fields it does not fill must stay NULL.
std::vector<Row> rows_of(const song_entry *list, const std::vector<char *song_entry::*> &fields)
{
    std::vector<Row> out;
    for (int i = 0; list && list[i].used; i++) {
        Row row;
        for (char *song_entry::*f : fields)
            row.push_back(cell(list[i].*f));
        for (char *song_entry::*f : {&song_entry::path, &song_entry::title, &song_entry::artist,
                                    &song_entry::album})
            if (std::find(fields.begin(), fields.end(), f) == fields.end() && list[i].*f)
                row.push_back("unfilled field set");
        out.push_back(row);
    }
    return out;
}

// Every list and menu equals the table read whole, row for row in the
// database's order, for databases of every shape; the menu shows the list's
// own texts up to the first NULL one.
TEST_F(Db, ListsEqualTheQueriesReadWhole)
{
    const std::string big(70000, 'b');   // longer than a block of list texts
    struct Case {
        const char *name;
        std::function<void()> fill;
        const char *artist, *album;   // the filters tried
    } cases[] = {
        {"empty", [] {}, "A", "B"},
        {"one song", [] { insert("/m/1.mp3", "One", "Ann", "Blue"); }, "Ann", "Blue"},
        {"NULL and empty texts",
         [] {
             insert("/m/1.mp3", "", "", "");
             insert("/m/2.mp3", nullptr, "Ann", nullptr);
             insert("/m/3.mp3", "Three", nullptr, "");
             insert(nullptr, "Four", "Ann", "Blue");
             insert("/m/5.mp3", "Five", "Ann", "Blue");
         },
         "Ann", ""},
        {"apostrophes and non-ASCII",
         [] {
             insert("/m/it's.mp3", "Don't \xc3\xa9", "O'Brien \xe6\x97\xa5", "Rock 'n' Roll");
             insert("/m/b.ogg", "B", "O'Brien \xe6\x97\xa5", "Rock 'n' Roll");
             insert("/m/c.ogg", "C", "o'brien", "\xf0\x9f\x8e\xb5");
         },
         "O'Brien \xe6\x97\xa5", "Rock 'n' Roll"},
        {"1,025 songs, artists and albums in runs and apart, one text over a block",
         [&] {
             ASSERT_EQ(SQLITE_OK, sqlite3_exec(g_db, "BEGIN;", nullptr, nullptr, nullptr));
             for (int i = 0; i < 1025; i++) {
                 std::string path = "/media/card/Music/Artist " + std::to_string(i % 7) + "/Album " +
                                    std::to_string(i / 10) + "/" + std::to_string(i) + " - Title.mp3";
                 std::string title = i == 500 ? big : "Title " + std::to_string(i);
                 insert(path.c_str(), title.c_str(), ("Artist " + std::to_string(i / 50 % 7)).c_str(),
                        i == 700 ? big.c_str() : ("Album " + std::to_string(i / 10)).c_str());
             }
             ASSERT_EQ(SQLITE_OK, sqlite3_exec(g_db, "COMMIT;", nullptr, nullptr, nullptr));
         },
         "Artist 3", "Album 42"},
    };
    typedef std::vector<char *song_entry::*> Fields;
    const Fields song = {&song_entry::path, &song_entry::title, &song_entry::artist, &song_entry::album};
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        remove(db_path().c_str());
        db_init();
        c.fill();
        char *by_artist = sqlite3_mprintf("SELECT path,title,artist,album FROM songlist WHERE artist = '%q';",
                                          c.artist);
        char *by_album = sqlite3_mprintf("SELECT path,title,artist,album FROM songlist WHERE album = '%q';",
                                         c.album);
        char *by_both = sqlite3_mprintf(
            "SELECT path,title,artist,album FROM songlist WHERE artist = '%q' AND album = '%q';", c.artist,
            c.album);
        struct Query { song_entry *list; int kind; Fields fields; const char *sql; } queries[] = {
            {db_kind_list(DB_KIND_ARTIST), DB_KIND_ARTIST, {&song_entry::artist},
             "SELECT artist FROM songlist GROUP BY artist;"},
            {db_kind_list(DB_KIND_ALBUM), DB_KIND_ALBUM, {&song_entry::album},
             "SELECT album FROM songlist GROUP BY album;"},
            {db_songlist(nullptr, nullptr), DB_KIND_SONG, song, "SELECT path,title,artist,album FROM songlist;"},
            {db_songlist(c.artist, nullptr), DB_KIND_SONG, song, by_artist},
            {db_songlist(nullptr, c.album), DB_KIND_SONG, song, by_album},
            {db_songlist(c.artist, c.album), DB_KIND_SONG, song, by_both},
        };
        for (Query &q : queries) {
            SCOPED_TRACE(q.sql);
            ASSERT_NE(nullptr, q.list);
            std::vector<Row> want = table_of(q.sql);
            EXPECT_EQ(want, rows_of(q.list, q.fields));
            int texts = 0;
            while (texts < (int)want.size() && want[texts][q.kind == DB_KIND_SONG ? 1 : 0] != "(null)")
                texts++;
            EXPECT_EQ(texts + 1, db_songlist_count(q.list, q.kind));
            menu_item *menu = db_menu(q.list, q.kind);
            ASSERT_NE(nullptr, menu);
            ASSERT_EQ(texts, db_count_menu(menu));
            for (int i = 0; i < texts; i++) {
                const char *field = q.kind == DB_KIND_ARTIST  ? q.list[i].artist
                                    : q.kind == DB_KIND_ALBUM ? q.list[i].album
                                                              : q.list[i].title;
                EXPECT_EQ(field, menu[i].text) << "entry " << i;
            }
            db_free_menu(menu);
            db_songlist_free(q.list);
        }
        sqlite3_free(by_artist);
        sqlite3_free(by_album);
        sqlite3_free(by_both);
        db_free();
    }
}

// Lists of every length around the sizes where a list's room grows end in
// the end entry and one more zeroed entry, and hold every row.
TEST_F(Db, ListsOfEveryLengthEndInTwoZeroedEntries)
{
    db_init();
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(g_db, "BEGIN;", nullptr, nullptr, nullptr));
    int rows = 0;
    for (int n : {0, 1, 253, 254, 255, 256, 257, 509, 510, 511, 1021, 1022, 1023, 1024}) {
        SCOPED_TRACE(n);
        for (; rows < n; rows++)
            insert(("/m/" + std::to_string(rows) + ".mp3").c_str(), "T", "A", "B");
        song_entry *list = db_songlist(nullptr, nullptr);
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(n + 1, db_songlist_count(list, DB_KIND_SONG));
        for (int i = n; i < n + 2; i++)
            EXPECT_TRUE(!list[i].used && !list[i].path && !list[i].title && !list[i].artist && !list[i].album);
        db_songlist_free(list);
    }
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(g_db, "COMMIT;", nullptr, nullptr, nullptr));
}

TEST_F(Db, ListHelpersZeroCopyAndMark)
{
    for (int n : {1, 2, 5}) {
        song_entry *list = db_songlist_malloc(n);
        ASSERT_NE(nullptr, list);
        for (int i = 0; i < n; i++)
            EXPECT_TRUE(!list[i].used && !list[i].path && !list[i].title && !list[i].artist &&
                        !list[i].album);
        db_songlist_free(list);
    }
    EXPECT_EQ(nullptr, db_songlist_malloc(0));
    const char *text = "caf\xc3\xa9 'x'";
    char *copy = db_string(text);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(text, copy);
    EXPECT_STREQ(text, copy);
    db_string_free(copy);
    EXPECT_EQ(nullptr, db_string(nullptr));
    db_string_free(nullptr);

    song_entry *list = db_songlist_malloc(3);
    ASSERT_NE(nullptr, list);
    list[0] = {1, db_string("p"), db_string("t"), db_string("a"), db_string("b")};
    list[1] = {1, nullptr, db_string("t2"), nullptr, nullptr};
    char *second = list[1].title;
    db_songlist_endmark(1, list);
    EXPECT_EQ(0, list[1].used);
    EXPECT_EQ(nullptr, list[1].title);
    db_string_free(second);
    EXPECT_EQ(2, db_songlist_count(list, DB_KIND_SONG));
    db_songlist_free(list);
}

// ---- damaged, read-only and locked database files ----

// The program's view of the table: every song path, empty when queries fail.
std::set<std::string> listed_paths()
{
    std::set<std::string> out;
    song_entry *list = db_songlist(nullptr, nullptr);
    for (int i = 0; list && list[i].used; i++)
        out.insert(cell(list[i].path));
    db_songlist_free(list);
    return out;
}

bool queries_give_empty_lists()
{
    song_entry *lists[] = {db_kind_list(DB_KIND_ARTIST), db_kind_list(DB_KIND_ALBUM),
                           db_songlist(nullptr, nullptr), db_songlist("Art", "Alb")};
    bool empty = true;
    for (song_entry *list : lists) {
        empty = empty && list && !list[0].used;
        db_songlist_free(list);
    }
    return empty;
}

std::string random_bytes(size_t n, unsigned seed)
{
    std::string bytes;
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245 + 12345;
        bytes += (char)(seed >> 16);
    }
    return bytes;
}

// A library file SQLite finds to be no database or a damaged one is moved
// aside, byte for byte, under the first free name, and a new file takes its place: the scan fills it and the lists
// read it. Some damage shows at start-up, some only to the scan's check.
TEST_F(Db, DamagedFileIsMovedAsideAndTheScanFillsANewOne)
{
    put_songs(work / "music", 3);
    put_songs(work / "big", 400);
    db_init();
    ASSERT_EQ(0, db_walk((work / "big").c_str()));
    db_free();
    std::string good = ts_read_file(db_path());
    ASSERT_GT(good.size(), 16384u);
    std::string garbled_page = good;
    garbled_page.replace(good.size() / 2, 4096, random_bytes(4096, 7));
    std::string header = good;
    header.replace(0, 16, "SQLite format 4");
    struct Case { const char *name; std::string content; } cases[] = {
        {"random bytes", random_bytes(8192, 12345)},
        {"cut short", good.substr(0, good.size() / 2)},
        {"garbled header", header},
        {"garbled page", garbled_page},
    };
    std::set<std::string> music = {work / "music/s0.mp3", work / "music/s1.mp3", work / "music/s2.mp3"};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string aside = db_path() + DB_ASIDE_SUFFIX + (n++ ? "." + std::to_string(n) : "");
        ts_write_file(db_path(), c.content);
        db_init();
        ASSERT_NE(nullptr, g_db);
        EXPECT_EQ(0, db_walk((work / "music").c_str()));
        EXPECT_EQ(music, listed_paths());
        db_free();
        EXPECT_EQ(c.content, ts_read_file(aside));
        EXPECT_EQ(3u, rows().size());
    }
}

// chmod alone does not stop root; the immutable flag does where it is allowed.
struct ReadOnly {
    std::string path;
    bool immutable = false;
    explicit ReadOnly(const std::string &p) : path(p)
    {
        chmod(path.c_str(), 0444);
        if (access(path.c_str(), W_OK) == 0)
            immutable = ts_run("chattr +i " + ts_quote(path) + " 2>/dev/null") == 0;
    }
    bool holds() const { return access(path.c_str(), W_OK) != 0; }
    ~ReadOnly()
    {
        if (immutable)
            ts_run("chattr -i " + ts_quote(path));
        chmod(path.c_str(), 0644);
    }
};

TEST_F(Db, ReadOnlyFileKeepsItsRowsAndStillLists)
{
    put_songs(work / "old", 2);
    put_songs(work / "new", 3);
    db_init();
    ASSERT_EQ(0, db_walk((work / "old").c_str()));
    db_free();
    std::set<std::string> old_paths = {work / "old/s0.mp3", work / "old/s1.mp3"};
    std::string before = ts_read_file(db_path());

    ReadOnly ro(db_path());
    if (!ro.holds())
        GTEST_SKIP() << "cannot make a file read-only here";
    db_init();
    ASSERT_NE(nullptr, g_db);
    EXPECT_EQ(0, db_walk((work / "new").c_str()));
    db_update_file((work / "new/s0.mp3").c_str());
    EXPECT_EQ(old_paths, listed_paths());
    db_free();
    EXPECT_EQ(before, ts_read_file(db_path()));
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Another connection holds an exclusive lock: start-up, a scan and the
// queries give up quickly; afterwards the stored rows are as they were and
// the next scan enters its files.
TEST_F(Db, LockedFileNeitherStallsNorLosesRows)
{
    put_songs(work / "old", 2);
    put_songs(work / "new", 20);
    db_init();
    ASSERT_EQ(0, db_walk((work / "old").c_str()));
    db_free();
    std::vector<Row> before = rows();
    ASSERT_EQ(2u, before.size());

    g_db_scan_busy_ms = 200;
    for (int batch : {256, 1}) {
        SCOPED_TRACE(batch);
        g_db_rows_per_commit = batch;
        sqlite3 *other = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(db_path().c_str(), &other));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO songlist VALUES ('held','t','a','b');",
                                          nullptr, nullptr, nullptr));
        auto start = std::chrono::steady_clock::now();
        db_init();
        ASSERT_NE(nullptr, g_db);
        EXPECT_EQ(DB_WALK_BUSY, db_walk((work / "new").c_str()));
        EXPECT_TRUE(queries_give_empty_lists());
        EXPECT_LT(seconds_since(start), 3.0);   // a wait per statement, not one per file
        EXPECT_NE(0, sqlite3_get_autocommit(g_db));
        sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        EXPECT_EQ(before, rows());
        db_free();
    }
    g_db_scan_busy_ms = scan_busy_ms;
    db_init();
    EXPECT_EQ(0, db_walk((work / "new").c_str()));
    EXPECT_EQ(22u, rows().size());
}

// ---- another process holding the library file ----

const char *const HOLD_READ = "BEGIN; SELECT count(*) FROM songlist;";
const char *const HOLD_WRITE = "BEGIN IMMEDIATE; INSERT INTO songlist VALUES ('held','t','a','b');";

// A lock another program lets go of within the scan's wait: nothing is lost.
TEST_F(Db, ScanWaitsForALockHeldBriefly)
{
    put_songs(work / "new", 25);
    db_init();
    g_db_rows_per_commit = 10;
    for (const char *sql : {HOLD_READ, HOLD_WRITE}) {
        SCOPED_TRACE(sql);
        sqlite3_exec(g_db, "DELETE FROM songlist;", nullptr, nullptr, nullptr);
        DbHolder other(db_path(), sql, 500);
        ASSERT_TRUE(other.held());
        EXPECT_EQ(0, db_walk((work / "new").c_str()));
        other.release();
        EXPECT_EQ(25u, rows().size());
        EXPECT_NE(0, sqlite3_get_autocommit(g_db));
    }
}

// A lock that stays: the scan waits a bounded time, stops, and says so; the
// rows stored before are kept, and once the lock is gone a scan enters all.
TEST_F(Db, ScanThatCannotGetTheLockStopsAndSaysSo)
{
    put_songs(work / "old", 2);
    put_songs(work / "new", 25);
    struct {
        const char *what;
        const char *sql;
        int batch;
    } cases[] = {
        {"a reader, batches of 10: the first commit", HOLD_READ, 10},
        {"a reader, one batch: the last commit", HOLD_READ, 4096},
        {"a writer: the first batch's BEGIN", HOLD_WRITE, 10},
    };
    g_db_scan_busy_ms = 200;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        remove(db_path().c_str());
        db_init();
        ASSERT_EQ(0, db_walk((work / "old").c_str()));
        std::vector<Row> before = rows();
        g_db_rows_per_commit = c.batch;
        DbHolder other(db_path(), c.sql);
        ASSERT_TRUE(other.held());
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(DB_WALK_BUSY, db_walk((work / "new").c_str()));
        EXPECT_LT(seconds_since(start), 5.0);   // a few waits, not one per file
        EXPECT_NE(0, sqlite3_get_autocommit(g_db));
        other.release();
        EXPECT_EQ(before, rows());
        EXPECT_EQ(0, db_walk((work / "new").c_str()));
        EXPECT_EQ(27u, rows().size());
        db_free();
    }
}

// A reader that comes in the middle of a scan: the batches committed before
// it stay, only the batch that cannot be committed is lost.
DbHolder *g_mid_holder;
std::string g_mid_db;
int g_mid_files;

TEST_F(Db, LockTakenMidScanKeepsTheCommittedBatches)
{
    put_songs(work / "new", 35);
    db_init();
    g_db_rows_per_commit = 10;
    g_db_scan_busy_ms = 200;
    g_mid_db = db_path();
    g_mid_files = 0;
    g_db_scan_hook = [](int files) {
        g_mid_files = files;
        if (files != 15)
            return;
        g_mid_holder = new DbHolder(g_mid_db, HOLD_READ);
        EXPECT_TRUE(g_mid_holder->held());
    };
    EXPECT_EQ(DB_WALK_BUSY, db_walk((work / "new").c_str()));
    delete g_mid_holder;
    g_mid_holder = nullptr;
    EXPECT_EQ(10u, rows().size());      // the first batch; the second could not be committed
    EXPECT_EQ(20, g_mid_files);         // and the walk stopped there
    EXPECT_NE(0, sqlite3_get_autocommit(g_db));
}

}  // namespace
