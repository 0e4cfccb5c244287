// What the tag reader's tests reach past its contract: a hook inside the tag
// library's reads, where a test throws as TagLib does when memory runs out.
#ifndef MINI_TAG_TEST_H
#define MINI_TAG_TEST_H

extern void (*g_tag_read_hook)(void);   // NULL: none; called before each block the tag library reads

#endif
