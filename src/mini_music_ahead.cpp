// The song opened ahead: the caller's play-on asked for the songs after the
// one playing, one by one, until one has tags read and a stream open. What
// cannot play is passed over here, so that play-on joins the song after it.
#include "mini_music_ahead.h"

#include <string.h>
#include "mini_music_resume.h"

#define MUSIC_MS_PER_SEC 1000

int music_ahead_open(music_ahead *a, const music_playon *playon)
{
    music_ahead_close(a);
    for (int ahead = 1; playon && ahead <= MUSIC_AHEAD_TRIES; ahead++) {
        if (playon->peek(ahead, a->path, sizeof a->path) != 0)
            return -1;
        a->songlen = 0;
        tag_get_songinfo(a->path, a->title, a->artist, a->album, &a->songlen, sizeof a->title, &a->loud);
        a->st = music_stream_open(a->path);
        if (!a->st)
            continue;
        int ms = music_stream_length_ms(a->st);
        if (music_resume_place(a->path, ms > 0 ? ms : a->songlen * MUSIC_MS_PER_SEC) > 0) {
            music_ahead_close(a);
            return -1;
        }
        a->steps = ahead;
        return 0;
    }
    return -1;
}

void music_ahead_close(music_ahead *a)
{
    music_stream_close(a->st);
    a->st = nullptr;
}
