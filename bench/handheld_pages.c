// A qemu plugin that follows the memory a 32-bit Linux guest holds: every
// 4 KB guest page it loads from, stores to or runs code from counts as
// resident from its first touch until the guest unmaps it (munmap, a brk
// that shrinks, mremap, madvise MADV_DONTNEED). Buffers the kernel fills for
// it (read, pread64, getdents64) count as touched too. Beside that it keeps
// the anonymous memory the guest mapped (mmap, mmap2, brk), touched or not.
// At exit it prints, through qemu's log (-d plugin -D FILE):
//   pages: peak_touched_kb N peak_anon_kb N end_touched_kb N peak_at_s S
//   at_peak_kb: code N anon N other N
//   timeline_kb: the touched peak of each second of the run
// At the peak, code is the pages first touched to run code, anon those of
// the guest's own anonymous mappings and program break (its heap), other the
// rest: the binary's data and bss, the stack, file mappings.
// The syscall numbers are those of MIPS o32 (the handheld's ABI).
#include <glib.h>
#include <qemu-plugin.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

#define PAGE_SHIFT    12
#define PAGES         (1u << (32 - PAGE_SHIFT))  // the guest's whole address space
#define SECONDS_MAX   3600                        // timeline slots: one per second of the run
#define TEXT_MAX      (SECONDS_MAX * 8 + 256)

#define PAGE_TOUCHED  1u
#define PAGE_ANON     2u
#define PAGE_CODE     4u   // first touched to run code

enum { CLASS_CODE, CLASS_ANON, CLASS_OTHER, CLASSES };

// MIPS o32 system calls.
#define SYS_READ       4003
#define SYS_BRK        4045
#define SYS_MMAP       4090
#define SYS_MUNMAP     4091
#define SYS_MREMAP     4167
#define SYS_PREAD64    4200
#define SYS_MMAP2      4210
#define SYS_MADVISE    4218
#define SYS_GETDENTS64 4219

#define MAP_ANONYMOUS_MIPS 0x800
#define MADV_DONTNEED_FLAG 4

static uint8_t  g_state[PAGES];
static int64_t  g_touched;        // pages with PAGE_TOUCHED
static int64_t  g_anon;           // pages with PAGE_ANON
static int64_t  g_peak_touched;
static int64_t  g_peak_anon;
static int64_t  g_class[CLASSES]; // touched pages by class
static int64_t  g_class_at_peak[CLASSES];
static int64_t  g_timeline[SECONDS_MAX];
static uint64_t g_brk;            // the guest's program break, once known
static struct timespec g_start;
static GMutex   g_map_lock;       // one mapping change at a time

// The syscall being made on this guest thread, for its return.
static __thread int64_t  t_num;
static __thread uint64_t t_arg[6];

static int64_t run_second(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t s = (int64_t)(now.tv_sec - g_start.tv_sec);
    return s < 0 ? 0 : s >= SECONDS_MAX ? SECONDS_MAX - 1 : s;
}

static void raise_to(int64_t *peak, int64_t value)
{
    int64_t old = __atomic_load_n(peak, __ATOMIC_RELAXED);
    while (value > old && !__atomic_compare_exchange_n(peak, &old, value, 1, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
        ;
}

static int page_class(uint8_t state)
{
    return state & PAGE_CODE ? CLASS_CODE : state & PAGE_ANON ? CLASS_ANON : CLASS_OTHER;
}

// how is PAGE_TOUCHED, or with PAGE_CODE for code about to run.
static void touch_page_as(uint32_t page, uint8_t how)
{
    if (__atomic_load_n(&g_state[page], __ATOMIC_RELAXED) & PAGE_TOUCHED)
        return;
    uint8_t old = __atomic_fetch_or(&g_state[page], how, __ATOMIC_RELAXED);
    if (old & PAGE_TOUCHED)
        return;
    __atomic_add_fetch(&g_class[page_class(old | how)], 1, __ATOMIC_RELAXED);
    int64_t now = __atomic_add_fetch(&g_touched, 1, __ATOMIC_RELAXED);
    if (now > __atomic_load_n(&g_peak_touched, __ATOMIC_RELAXED)) {
        raise_to(&g_peak_touched, now);
        for (int c = 0; c < CLASSES; c++)   // a snapshot: other threads may move it by a page or two
            g_class_at_peak[c] = __atomic_load_n(&g_class[c], __ATOMIC_RELAXED);
    }
    raise_to(&g_timeline[run_second()], now);
}

static void touch_page(uint32_t page)
{
    touch_page_as(page, PAGE_TOUCHED);
}

// Pages of [addr, addr + len), cut to the 32-bit space; 0 when empty.
static int page_span(uint64_t addr, uint64_t len, uint32_t *first, uint32_t *end)
{
    uint64_t last = addr + len;
    if (len == 0 || addr >= ((uint64_t)PAGES << PAGE_SHIFT))
        return 0;
    if (last > ((uint64_t)PAGES << PAGE_SHIFT))
        last = (uint64_t)PAGES << PAGE_SHIFT;
    *first = (uint32_t)(addr >> PAGE_SHIFT);
    *end = (uint32_t)((last + (1u << PAGE_SHIFT) - 1) >> PAGE_SHIFT);
    return 1;
}

static void touch_span(uint64_t addr, uint64_t len)
{
    uint32_t p, end;
    if (page_span(addr, len, &p, &end))
        for (; p < end; p++)
            touch_page(p);
}

// Clears bits over whole pages of the span and keeps the counts.
static void clear_span(uint64_t addr, uint64_t len, uint8_t bits)
{
    uint32_t p, end;
    if (!page_span(addr, len, &p, &end))
        return;
    for (; p < end; p++) {
        uint8_t drop = bits & PAGE_TOUCHED ? bits | PAGE_CODE : bits;
        uint8_t old = __atomic_fetch_and(&g_state[p], (uint8_t)~drop, __ATOMIC_RELAXED);
        if (old & bits & PAGE_TOUCHED) {
            __atomic_sub_fetch(&g_touched, 1, __ATOMIC_RELAXED);
            __atomic_sub_fetch(&g_class[page_class(old)], 1, __ATOMIC_RELAXED);
        }
        if (old & bits & PAGE_ANON)
            __atomic_sub_fetch(&g_anon, 1, __ATOMIC_RELAXED);
    }
}

static void map_anon(uint64_t addr, uint64_t len)
{
    uint32_t p, end;
    if (!page_span(addr, len, &p, &end))
        return;
    for (; p < end; p++)
        if (!(__atomic_fetch_or(&g_state[p], PAGE_ANON, __ATOMIC_RELAXED) & PAGE_ANON))
            raise_to(&g_peak_anon, __atomic_add_fetch(&g_anon, 1, __ATOMIC_RELAXED));
}

// A new mapping holds fresh pages: nothing of it is resident yet.
static void on_mmap(uint64_t addr, uint64_t len, uint64_t flags)
{
    clear_span(addr, len, PAGE_TOUCHED | PAGE_ANON);
    if (flags & MAP_ANONYMOUS_MIPS)
        map_anon(addr, len);
}

// The pages move with their contents: what was touched stays touched.
static void on_mremap(uint64_t old_addr, uint64_t old_len, uint64_t new_len, uint64_t new_addr)
{
    uint32_t op, oend, np, nend;
    if (!page_span(old_addr, old_len, &op, &oend) || !page_span(new_addr, new_len, &np, &nend))
        return;
    uint8_t kept[1 << 10];
    uint32_t n = oend - op < nend - np ? oend - op : nend - np;
    for (uint32_t done = 0; done < n;) {
        uint32_t step = n - done < sizeof kept ? n - done : (uint32_t)sizeof kept;
        for (uint32_t i = 0; i < step; i++)
            kept[i] = g_state[op + done + i];
        clear_span((uint64_t)(op + done) << PAGE_SHIFT, (uint64_t)step << PAGE_SHIFT, PAGE_TOUCHED | PAGE_ANON);
        for (uint32_t i = 0; i < step; i++) {
            uint32_t to = np + done + i;
            clear_span((uint64_t)to << PAGE_SHIFT, 1u << PAGE_SHIFT, PAGE_TOUCHED | PAGE_ANON);
            if (kept[i] & PAGE_ANON)
                map_anon((uint64_t)to << PAGE_SHIFT, 1u << PAGE_SHIFT);
            if (kept[i] & PAGE_TOUCHED)
                touch_page_as(to, kept[i] & (PAGE_TOUCHED | PAGE_CODE));
        }
        done += step;
    }
    clear_span((uint64_t)(op + n) << PAGE_SHIFT, (uint64_t)(oend - op - n) << PAGE_SHIFT, PAGE_TOUCHED | PAGE_ANON);
    if (nend - np > n)
        map_anon((uint64_t)(np + n) << PAGE_SHIFT, (uint64_t)(nend - np - n) << PAGE_SHIFT);
}

static void on_brk(uint64_t now)
{
    if (g_brk && now > g_brk)
        map_anon(g_brk, now - g_brk);
    else if (g_brk && now < g_brk)
        clear_span(now, g_brk - now, PAGE_TOUCHED | PAGE_ANON);
    g_brk = now;
}

static void vcpu_syscall(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1, uint64_t a2,
                         uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8)
{
    (void)id; (void)vcpu; (void)a7; (void)a8;
    t_num = num;
    t_arg[0] = a1; t_arg[1] = a2; t_arg[2] = a3; t_arg[3] = a4; t_arg[4] = a5; t_arg[5] = a6;
}

static void vcpu_syscall_ret(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, int64_t ret)
{
    (void)id; (void)vcpu;
    if (num != t_num)
        return;
    const uint64_t *a = t_arg;
    uint32_t r = (uint32_t)ret;   // the guest's word: an address above 2 GB is no error
    int failed = ret < 0 && ret > -4096;
    if (failed)
        return;
    g_mutex_lock(&g_map_lock);
    switch (num) {
    case SYS_READ:
    case SYS_PREAD64:
    case SYS_GETDENTS64: touch_span(a[1], (uint64_t)ret); break;
    case SYS_BRK:        on_brk(r); break;
    case SYS_MMAP:
    case SYS_MMAP2:      on_mmap(r, a[1], a[3]); break;
    case SYS_MUNMAP:     clear_span(a[0], a[1], PAGE_TOUCHED | PAGE_ANON); break;
    case SYS_MREMAP:     on_mremap(a[0], a[1], a[2], r); break;
    case SYS_MADVISE:
        if (a[2] == MADV_DONTNEED_FLAG)
            clear_span(a[0], a[1], PAGE_TOUCHED);
        break;
    default: break;
    }
    g_mutex_unlock(&g_map_lock);
}

static void vcpu_mem(unsigned int vcpu, qemu_plugin_meminfo_t info, uint64_t vaddr, void *udata)
{
    (void)vcpu; (void)udata;
    uint64_t last = vaddr + (1u << qemu_plugin_mem_size_shift(info)) - 1;
    touch_page((uint32_t)(vaddr >> PAGE_SHIFT) & (PAGES - 1));
    if ((last >> PAGE_SHIFT) != (vaddr >> PAGE_SHIFT))
        touch_page((uint32_t)(last >> PAGE_SHIFT) & (PAGES - 1));
}

// Code is touched where it is translated, which is where it runs next.
static void vcpu_tb_trans(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    size_t n = qemu_plugin_tb_n_insns(tb);
    for (size_t i = 0; i < n; i++) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        uint64_t at = qemu_plugin_insn_vaddr(insn);
        uint64_t last = at + qemu_plugin_insn_size(insn) - 1;
        touch_page_as((uint32_t)(at >> PAGE_SHIFT) & (PAGES - 1), PAGE_TOUCHED | PAGE_CODE);
        touch_page_as((uint32_t)(last >> PAGE_SHIFT) & (PAGES - 1), PAGE_TOUCHED | PAGE_CODE);
        qemu_plugin_register_vcpu_mem_cb(insn, vcpu_mem, QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_MEM_RW, NULL);
    }
}

static void plugin_exit(qemu_plugin_id_t id, void *udata)
{
    (void)id; (void)udata;
    static char text[TEXT_MAX];
    int64_t last = run_second();
    int64_t peak_at = 0;
    for (int64_t s = 0; s <= last; s++)
        if (g_timeline[s] == g_peak_touched) {
            peak_at = s;
            break;
        }
    int n = snprintf(text, sizeof text, "pages: peak_touched_kb %lld peak_anon_kb %lld end_touched_kb %lld peak_at_s %lld\n"
                     "at_peak_kb: code %lld anon %lld other %lld\ntimeline_kb:", (long long)g_peak_touched * 4,
                     (long long)g_peak_anon * 4, (long long)g_touched * 4, (long long)peak_at,
                     (long long)g_class_at_peak[CLASS_CODE] * 4, (long long)g_class_at_peak[CLASS_ANON] * 4,
                     (long long)g_class_at_peak[CLASS_OTHER] * 4);
    int64_t carried = 0;
    for (int64_t s = 0; s <= last && n > 0 && (size_t)n < sizeof text - 32; s++) {
        carried = g_timeline[s] ? g_timeline[s] : carried;   // a second without a new page keeps the last figure
        n += snprintf(text + n, sizeof text - (size_t)n, " %lld", (long long)carried * 4);
    }
    if (n > 0 && (size_t)n < sizeof text - 1)
        snprintf(text + n, sizeof text - (size_t)n, "\n");
    qemu_plugin_outs(text);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv)
{
    (void)info; (void)argc; (void)argv;
    clock_gettime(CLOCK_MONOTONIC, &g_start);
    qemu_plugin_register_vcpu_tb_trans_cb(id, vcpu_tb_trans);
    qemu_plugin_register_vcpu_syscall_cb(id, vcpu_syscall);
    qemu_plugin_register_vcpu_syscall_ret_cb(id, vcpu_syscall_ret);
    qemu_plugin_register_atexit_cb(id, plugin_exit, NULL);
    return 0;
}
