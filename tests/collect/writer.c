/* writer.c - a host for the collector tests. It loads the configuration file
 * named by its first argument and logs numbered records from call sites of
 * every level, then a last record "wID done". For each record it prints one
 * line on standard output, which the test compares with what the collector
 * delivered:
 *
 *   ID SEQ BEFORE AFTER LABEL LINE FILE FUNCTION<TAB>MESSAGE
 *
 * BEFORE and AFTER are the Unix times taken around the call, which bound the
 * record's timestamp. A raw record (no timestamp, label or call site) has
 * the label, file and function "-" and the line 0. The configuration must keep the console off, so that
 * standard output holds only these lines.
 *
 * Usage: zb_collect_writer CFG ID COUNT MODE [raw]
 *   MODE idle:  a pause of 20 to 50 ms before every record, as a host that
 *               waits for work between messages
 *   MODE burst: records back to back, 50 at a time, 500 ms between bursts
 *   raw:        one of the records, a third of the way, is written raw */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <zbtrace.h>

static trace_context ctx;
static char msg[16384]; /* the longest message: 16383 characters and its line feed */
static int site_line;

/* Each call site remembers its own line in site_line, on the line of the
 * call itself, so that the printed line is the one the library receives. */
#define SITE(level) (site_line = __LINE__, ZBTRACE_LOG(&ctx, (level), "%s\n", msg))

static void log_info(void) { SITE(ZBTRACE_INFO); }
static void log_error(void) { SITE(ZBTRACE_ERROR); }
static void log_warning(void) { SITE(ZBTRACE_WARNING); }
static void log_debug(int level) { SITE(level); }
static void log_debug_plus(void) { SITE(ZBTRACE_DEBUG_PLUS); }
static void log_unknown(void) { SITE(800); }

struct site {
    const char *label;
    const char *function;
    int level; /* for log_debug */
};

static const struct site sites[] = {
    {"Info", "log_info", 0},
    {"Error", "log_error", 0},
    {"Warning", "log_warning", 0},
    {"Debug", "log_debug", 200},
    {"Debug", "log_debug", 700},
    {"Debug", "log_debug", 1000},
    {"Debug+", "log_debug_plus", 0},
    {"Unknown", "log_unknown", 0},
};

/* Texts a collector's parser could get wrong: a call site inside the
 * message, a label inside it, quotes, backslashes, per-cent signs, UTF-8. */
static const char *const texts[] = {
    "adapter 3 ready",
    "parens (12 fake.c fn:inside) in the text",
    "Error: a label inside the message",
    "quotes \"x\" and a back\\slash",
    "100% done, 50%% left",
    "UTF-8: Gr\303\274\303\237e, \346\227\245\346\234\254",
    "ends in a parenthesis (",
    "spaces  twice  and at the end ",
};

/* A small generator of its own, so every run of a writer is the same. */
static unsigned next_random(unsigned *state) {
    *state = *state * 1103515245u + 12345u;
    return (*state >> 16) & 0x7fff;
}

static void pause_ms(int ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&ts, NULL);
}

static void log_at(const struct site *s) {
    if (strcmp(s->function, "log_info") == 0) log_info();
    else if (strcmp(s->function, "log_error") == 0) log_error();
    else if (strcmp(s->function, "log_warning") == 0) log_warning();
    else if (strcmp(s->function, "log_debug") == 0) log_debug(s->level);
    else if (strcmp(s->function, "log_debug_plus") == 0) log_debug_plus();
    else log_unknown();
}

static void record(int id, int seq, const struct site *s, int raw) {
    const long before = (long)time(NULL);
    if (raw) {
        ZBTRACE_LOG0(&ctx, ZBTRACE_INFO, "%s\n", msg);
        printf("%d %d %ld %ld - 0 - -\t%s\n", id, seq, before, (long)time(NULL), msg);
        return;
    }
    log_at(s);
    const long after = (long)time(NULL);
    printf("%d %d %ld %ld %s %d %s %s\t%s\n", id, seq, before, after, s->label, site_line, "writer.c",
           s->function, msg);
}

int main(int argc, char **argv) {
    if (argc != 5 && (argc != 6 || strcmp(argv[5], "raw") != 0)) {
        fprintf(stderr, "usage: zb_collect_writer CFG ID COUNT idle|burst [raw]\n");
        return 2;
    }
    if (strlen(argv[1]) >= sizeof ctx.cfg_file_name) {
        fprintf(stderr, "zb_collect_writer: %s: the configuration's name must be under %u bytes: start in its directory\n",
                argv[1], (unsigned)sizeof ctx.cfg_file_name);
        return 2;
    }
    const int raw_at = argc == 6 ? atoi(argv[3]) / 3 : -1;
    const int id = atoi(argv[2]), count = atoi(argv[3]);
    const int idle = strcmp(argv[4], "idle") == 0;
    if (!idle && strcmp(argv[4], "burst") != 0) {
        fprintf(stderr, "zb_collect_writer: unknown mode '%s': idle or burst\n", argv[4]);
        return 2;
    }
    strcpy(ctx.cfg_file_name, argv[1]);
    ctx.host_ptr = &ctx;
    ctx.config_notice_off = 1;
    if (zbtrace_Initialize(&ctx) != 0) return 3;
    unsigned state = (unsigned)id * 7919u + 1u;
    const int nsites = (int)(sizeof sites / sizeof sites[0]);
    const int ntexts = (int)(sizeof texts / sizeof texts[0]);
    for (int seq = 0; seq < count; ++seq) {
        if (idle) pause_ms(20 + (int)(next_random(&state) % 31));
        else if (seq > 0 && seq % 50 == 0) pause_ms(500);
        int n = snprintf(msg, sizeof msg, "w%d n%05d %s", id, seq, texts[(seq + id) % ntexts]);
        /* One record of the longest message per writer, for the collectors'
         * line limits; the writers' long records come at different times,
         * so that together they do not rotate the file faster than a
         * collector reads it. */
        if (seq == count * (id % 8 + 1) / 9) {
            memset(msg + n, 'L', sizeof msg - 1 - (size_t)n);
            msg[sizeof msg - 1] = '\0';
        }
        record(id, seq, &sites[(seq * 3 + id) % nsites], seq == raw_at);
    }
    if (idle) pause_ms(20 + (int)(next_random(&state) % 31));
    snprintf(msg, sizeof msg, "w%d done", id);
    record(id, count, &sites[0], 0);
    fflush(stdout);
    return zbtrace_Free(&ctx);
}
