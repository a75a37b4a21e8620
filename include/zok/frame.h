// GUI frames as host tasks, headless.
//
// A frame is a catalog entry of type FRAME that the host runs as a task of
// its own.  The frames here are host frame programs registered under
// (library, catalog, entry): the help library ZOKHELP is built into the
// host (it has no directory), and its catalog RSKGRAF holds the frames
// BYDSPPLC, BYDSPPLS, BYDSPPDF, BYDSPSIM (display frames), BYTABCC (the
// selector frame) and YLDCURVE.  Tests may register programs of their own.
//
// The built-in frames read their parameter list as the starters fill it.
// A display or selector frame starts only when the list names it: its entry
// under the cached item name 3 ("ENTRY") and "FRAME" under the cached item
// name 121 ("TYPE"), and names the state list tree (BYNAV).  YLDCURVE reads RSKGYLD, the id of a yield-curve
// list, and answers in its parameter list with the integer RC (0, or 4 when
// RSKGYLD names no live list) and the text RC_MSG.
//
// Frame tasks.  fmctsk2 starts a frame as a new task with a parameter list
// and a work area: the program's start routine runs at once (headless, on
// the caller's thread) and the task then stays alive until fmtskb ends it
// (or the session ends), when its end routine runs and the host frees its
// parameter list (slfree(id, 0)).  A live task has a number, 1, 2, ... for
// the session and never reused; a number that names no live task is
// answered "not alive" and changes nothing.  zebxqf instead runs a frame
// program to completion: start, then end, on a task that is never numbered;
// the caller keeps its parameter list.
//
// Task references.  fmtskg gives the current task: while a frame program's
// routine runs, that frame's task; otherwise the control block's task, or
// when there is none the calling thread's own task record (wtcur).  fmtskf gives a task's
// block, whose flag word callers may set bits in; the host sets none.
//
// Names.  Library and type are 8 blank-padded characters ("ZOKHELP ",
// "FRAME   "); catalog and entry names are host_frame_name records (a 16-bit
// length and up to 32 characters, trailing blanks not counting), compared
// ignoring case.
#pragma once

#include "zok/abi.h"
#include "zok/host.h"

extern "C" {

struct host_task_block {
  uint32_t flags;     //  0 task flags (0x40000: the task starts frames)
  uint32_t reserved;  //  4
  host_task* task;    //  8 the task the block describes
  int64_t number;     // 16 its frame task number, 0 for a task that is not a frame
};
ZOK_OFFSET(host_task_block, flags, 0);
ZOK_OFFSET(host_task_block, task, 8);
ZOK_OFFSET(host_task_block, number, 16);

struct host_frame_name {
  int16_t length;  // 0
  char text[32];   // 2
};
ZOK_OFFSET(host_frame_name, text, 2);
static_assert(sizeof(host_frame_name) == 34);

// Statuses of the frame services.  zebxqf answers with their low 16 bits.
enum : int32_t {
  HOST_FRAME_OK = 0,
  HOST_FRAME_NOT_ALIVE = static_cast<int32_t>(0x80004601u),  // no live frame task has that number
  HOST_FRAME_NO_ENTRY = static_cast<int32_t>(0x80004602u),   // no frame program of that name
  HOST_FRAME_ARGUMENT = static_cast<int32_t>(0x80004603u),   // a null or malformed name or record
  HOST_FRAME_REFUSED = static_cast<int32_t>(0x80004604u),    // the frame program would not start
  HOST_FRAME_NO_MEMORY = static_cast<int32_t>(0x80000803u),
};

// The current task; never null.
ZOK_HOST_API host_task* fmtskg(void);
// The block of a task (null: the current task).  It lives as long as the
// session; null only when memory is short.
ZOK_HOST_API host_task_block* fmtskf(host_task* task);

// Starts entry (of type `type`, in catalog `catalog` of library `library`) as
// a frame task under parent (null: the current task) with the parameter list
// `list_id` and the work area `area` (may be null; the program reads it while
// it starts and keeps no pointer to it).  mode, a7, kind and size are start
// settings the callers pass as 'A', 0, 'C' and 32; the stand-in accepts them.
// Returns the new task, or null when there is no such entry, an argument is
// malformed, or the program refused to start (the parameter list is then
// left to the caller; the refused task used up its number).
ZOK_HOST_API host_task* fmctsk2(host_task* parent, const char* library,
                                const host_frame_name* catalog, const host_frame_name* entry,
                                const char* type, int32_t mode, int32_t a7, int32_t kind,
                                int32_t size, void* area, int64_t list_id);
// The number of a live frame task in the calling task's table of tasks
// (calling: the block of the task that started it, or null for the current
// task's); 0 when task is not a live frame task.
ZOK_HOST_API int64_t fmtskn(host_task_block* calling, host_task* task);
// 1 when number names a live frame task, else 0.
ZOK_HOST_API int32_t fmtskc(int64_t number);
// Hands control to the live frame task `number` from task `from` (flags 0);
// the program's control routine runs.  0 or HOST_FRAME_NOT_ALIVE.
ZOK_HOST_API int32_t fmtskk(int64_t number, int32_t flags, host_task* from);
// Ends the live frame task `number` (flags 0): its end routine runs and its
// parameter list is freed.  0 or HOST_FRAME_NOT_ALIVE.
ZOK_HOST_API int32_t fmtskb(int64_t number, int32_t flags);

// Runs a frame program to completion on `task` (null: the current task)
// with the work area `area`, whose 8-byte word at offset 48 holds the id of
// its parameter list (the caller's, not freed).  The other arguments are 0.
// Returns 0, or the low 16 bits of a HOST_FRAME_* status (no such entry, a
// malformed name, a program that refused).
ZOK_HOST_API int32_t zebxqf(const char* library, const host_frame_name* catalog,
                            const host_frame_name* entry, const char* type, host_task* task,
                            int64_t a6, int64_t a7, void* area, int64_t a9, int64_t a10);
enum : int32_t { ZEBXQF_LIST_OFFSET = 48 };

// ---- frame programs -------------------------------------------------------------
// What a frame program's routines receive.  `data` is the program's own word
// for the task's life (null at start).
struct zok_frame_run {
  int64_t number;        //  0 the task's number (0 under zebxqf)
  host_task* task;       //  8 the frame's task
  host_task* parent;     // 16 the task it was started under
  int64_t list_id;       // 24 its parameter list
  void* area;            // 32 the work area (start routine only; may be null)
  const char* entry;     // 40 the entry name, upper case, NUL-terminated
  void* data;            // 48
  void* program_data;    // 56 the word given at registration
};

struct zok_frame_program {
  // Runs when the frame starts; 0 to go on, anything else refuses the start.
  int32_t (*start)(zok_frame_run* run);
  // Runs when fmtskk hands the task control (may be null).
  void (*control)(zok_frame_run* run, int32_t flags, host_task* from);
  // Runs when the task ends (may be null); the host then frees the
  // parameter list of a task fmctsk2 started.
  void (*end)(zok_frame_run* run);
  void* program_data;
};

// Registers (or, with a null program, removes) the frame program of a
// library, catalog and entry (names NUL-terminated, compared ignoring case;
// the library of at most 8 and the others of at most 32 characters).  A
// registration replaces an earlier one of the same names (built-in ones
// too); tasks already running keep the program they started with.  0 or
// HOST_FRAME_ARGUMENT.
ZOK_HOST_API int32_t zok_frame_register(const char* library, const char* catalog,
                                        const char* entry, const zok_frame_program* program);

// The results viewer's frames.  The display frames (BYDSPPLC, BYDSPPLS,
// BYDSPPDF, BYDSPSIM) draw the current group of the state list tree their
// parameter list names (BYNAV) when they start, when they are handed
// control and when zok_frame_draw asks; the selector BYTABCC keeps its
// SHARE and writes value numbers into the tree's selection lists.
//
// Redraws display frame `number` and gives its drawing: an SVG document,
// the group it draws and the titles (one a line), each NUL-terminated and valid
// until the frame draws again or ends.  0, HOST_FRAME_NOT_ALIVE, or
// HOST_FRAME_ARGUMENT for a task that is not a display frame.
ZOK_HOST_API int32_t zok_frame_draw(int64_t number, const char** svg, const char** byline,
                                    const char** titles);
// Has selector frame `number` write valno as VALNO into the sublist of
// BYSELECT or CCSELECT named by variable (case aside).  0,
// HOST_FRAME_NOT_ALIVE, HOST_FRAME_ARGUMENT for a task that is not a
// selector, HOST_FRAME_NO_ENTRY when neither list has that variable,
// HOST_FRAME_NO_MEMORY.
ZOK_HOST_API int32_t zok_frame_select(int64_t number, const char* variable, int64_t valno);


// What the host remembers of a frame task, for the whole session.
struct zok_frame_info {
  int64_t number;
  char library[9];           // NUL-terminated, trailing blanks removed
  char catalog[33];
  char entry[33];
  int32_t alive;             // 1 until ended
  int32_t started;           // 0 when the program refused to start (the task never ran)
  int64_t list_id;           // the parameter list it was started with
  const char* received;      // the parameter list as it was at the start, in the list JSON
                             // form of catalog entries (empty when there was no live list);
                             // valid for the session
  int32_t area_given;        // 1 when a work area was passed
  int32_t controls;          // times control was handed to it (fmtskk)
  host_task* last_from;      // the task the last fmtskk named
  int32_t last_flags;
  int32_t reserved;
  host_task* task;
  host_task* parent;
};
// 0 with the record of task `number` (alive or ended), or HOST_FRAME_NOT_ALIVE
// for a number never given.
ZOK_HOST_API int32_t zok_frame_query(int64_t number, zok_frame_info* out);
// The number of frame tasks started so far (the highest number given).
ZOK_HOST_API int64_t zok_frames_started(void);
// The number of live frame tasks.
ZOK_HOST_API int64_t zok_frames_live(void);
// Ends every live frame task, in the order they started.  The end of the
// session runs it.
ZOK_HOST_API void zok_frames_end_all(void);

}  // extern "C"
