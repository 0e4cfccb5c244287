// Where songs start again: the song playing with its place and the play
// order, for "Last played song" after a quit or a flat battery, and the
// places of the last long songs, in a small file of their own beside the
// settings.
#ifndef MINI_MUSIC_RESUME_H
#define MINI_MUSIC_RESUME_H

#include <stddef.h>

#define MUSIC_RESUME_FILE  "vesktrob.resume"
#define MUSIC_PLACES_MAX   100
#define MUSIC_LONG_MS      (10 * 60 * 1000)   // a song this long keeps its own place
#define MUSIC_FINISHED_MS  10000              // a long song's place this near its end counts as the song finished

// At start, lastplay (size bytes) holding the settings' last played song:
// it becomes the song this file names when the file was saved after the
// settings were, as after a run that ended without a quit.
void music_resume_lastplay(char *lastplay, size_t size);
// "Last played song": the next start of a song, when it is the song the file
// names, begins at its saved place.
void music_resume_arm(void);
// A song starts playing: where it begins, in ms (0 for its start). length_ms
// is what the player knows of its length, 0 when nothing.
int  music_resume_begin(const char *path, int length_ms);
int  music_resume_place(const char *path, int length_ms);   // where music_resume_begin would start it, unarmed; nothing changes
void music_resume_note(int ms, int length_ms);   // the song playing has reached ms
void music_resume_end(void);                     // no song plays any more
int  music_resume_save(void);                    // writes the file whole: 0, or -1 with the old file untouched
void music_resume_forget(void);                  // drops what is held, as a new run would (read anew at the next use)

#endif
