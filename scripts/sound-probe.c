/* Whether this machine can open a sound device the way the program opens it
 * (44,100 Hz, 16-bit, stereo, 2,048 frames): exit status 0 when it can, 1
 * when not. scripts/run asks it before starting the program. */
#include <SDL.h>

#define PROBE_RATE     44100
#define PROBE_CHANNELS 2
#define PROBE_FRAMES   2048

static void probe_fill(void *data, Uint8 *stream, int len)
{
    (void)data;
    SDL_memset(stream, 0, len);
}

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    if (SDL_Init(SDL_INIT_AUDIO) < 0)
        return 1;
    SDL_AudioSpec want;
    SDL_memset(&want, 0, sizeof want);
    want.freq = PROBE_RATE;
    want.format = AUDIO_S16LSB;
    want.channels = PROBE_CHANNELS;
    want.samples = PROBE_FRAMES;
    want.callback = probe_fill;
    int opened = SDL_OpenAudio(&want, NULL) == 0;
    if (opened)
        SDL_CloseAudio();
    SDL_Quit();
    return opened ? 0 : 1;
}
