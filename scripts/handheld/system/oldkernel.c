/* The emulated handheld's launcher: makes the kernel look like the device's
 * Linux 2.6.24 to one program, then waits for it. Every system call newer than
 * 2.6.24 (o32 numbers above OLDKERNEL_LAST_CALL, and the same numbers through
 * the indirect syscall(2)) fails with ENOSYS, as on the device, so the C
 * library's fallbacks are what runs. On the program's end it prints its exit
 * status and its peak resident memory on one line for the host to read.
 *
 *   oldkernel PROGRAM [ARGS...]
 */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define OLDKERNEL_LAST_CALL 4320   /* fallocate, the last call of 2.6.24 */
#define OLDKERNEL_INDIRECT  4000   /* syscall(2): the real number is its first argument */
#define OLDKERNEL_PROBE     4353   /* getrandom (3.17), tried once the filter is in */
#define OLDKERNEL_ARG0      offsetof(struct seccomp_data, args[0]) /* low word on little endian */

#define DENY  BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA))
#define ALLOW BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)

static struct sock_filter filter[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_MIPSEL, 1, 0),
    DENY,
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, OLDKERNEL_LAST_CALL, 0, 1),
    DENY,
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, OLDKERNEL_INDIRECT, 0, 3),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, OLDKERNEL_ARG0),
    BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, OLDKERNEL_LAST_CALL, 0, 1),
    DENY,
    ALLOW,
};

/* Installs the filter in the calling process; 0, or -1 with a message. */
static int oldkernel_install(void)
{
    struct sock_fprog prog = {sizeof filter / sizeof filter[0], filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) != 0) {
        fprintf(stderr, "oldkernel: seccomp: %s\n", strerror(errno));
        return -1;
    }
    /* The filter must answer for itself before the program relies on it. */
    errno = 0;
    if (syscall(OLDKERNEL_PROBE, (void *)0, 0, 0) != -1 || errno != ENOSYS) {
        fprintf(stderr, "oldkernel: getrandom was not refused\n");
        return -1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: oldkernel PROGRAM [ARGS...]\n");
        return 2;
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("oldkernel: fork");
        return 1;
    }
    if (pid == 0) {
        if (oldkernel_install() != 0)
            _exit(127);
        execv(argv[1], argv + 1);
        fprintf(stderr, "oldkernel: %s: %s\n", argv[1], strerror(errno));
        _exit(127);
    }
    int status;
    struct rusage use;
    while (wait4(pid, &status, 0, &use) < 0) {
        if (errno != EINTR) {
            perror("oldkernel: wait4");
            return 1;
        }
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("oldkernel: exit %d, peak resident %ld kB, calls above %d refused\n",
           code, use.ru_maxrss, OLDKERNEL_LAST_CALL);
    fflush(stdout);
    return code;
}
