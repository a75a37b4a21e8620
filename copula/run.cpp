// The run driver: simulations from DEFINEd copulas when there is no input
// data set; otherwise the VAR variables bound once, the optimization server
// loaded once, and every BY group fitted by each FIT statement in turn and
// then simulated by each SIMULATE statement.
//
// Failures fall in four kinds: those that end the step's work at once
// (bindings and output set-up), those that skip the rest of a group's FIT
// statements, those that end the run after releasing what is loaded, and a
// FIT or SIMULATE that fails for its data.  That one is reported by one
// ERROR naming the statement and its BY group, and the run goes on with the
// other statements and groups: the step then completes with errors, and the
// data sets of a statement that failed everywhere it ran are not written.
// Any other failure that leaves work undone or output unwritten makes the
// step fail.
#include <algorithm>
#include <cstring>
#include <string>

#include "copula/bridge.h"
#include "copula/data.h"
#include "copula/message_group.h"
#include "copula/procedure.h"
#include "runtime/startup.h"
#include "zok/dataset.h"
#include "zok/format.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/optimizer.h"
#include "zok/qk.h"
#include "zok/task.h"

namespace {

constexpr int32_t kReadError = 999;
constexpr int kFirstGroup = 'F';  // 70: before the first BY group

enum class outcome { go_on, end_run, end_now };

// Destroys the group pool and the empirical-distribution extension, and
// forgets everything that lived in them.
void release_group(copula_control* c) {
  copmrel(c);
  if (c->group_pool) Exported_QKHandle->pool_destroy(Exported_QKHandle, c->group_pool);
  c->group_pool = nullptr;
  c->memory_block = nullptr;
  c->memory_cursor = nullptr;
  c->pseudo_obs = nullptr;
  c->pseudo_count = 0;
  c->excluded = copula_excl_list{};
  c->group_read = nullptr;
  c->first_obs = nullptr;
  c->next_obs = nullptr;
}

void clean_up(copula_control* c) {
  release_group(c);
  copendo(c);
}

// Closes an output data set without writing it: the library keeps the
// version it had before the step.
void discard(host_dataset** ds) {
  if (*ds) xoclose(*ds, XO_CLOSE_DISCARD);
  *ds = nullptr;
}

// One SIMULATE statement; *status gets the result of its last step.
outcome simulate(copula_control* c, copula_sim_record* sim, int32_t* status) {
  *status = 0;
  if (sim->out || sim->outuniform) {
    if ((*status = cop_out_setup(sim)) != 0) {
      c->return_code = 1;
      return outcome::end_now;
    }
  }
  sim->failed = 0;
  if ((*status = copulasim(sim)) != 0) {
    if (sim->failed) {
      // Its error names it; its data sets are not written.
      ++c->statement_errors;
      discard(&sim->out);
      discard(&sim->outuniform);
      *status = 0;
      return outcome::go_on;
    }
    c->return_code = 1;
    return outcome::end_run;
  }
  if (sim->out_given == 1 || sim->outuniform_given == 1) {
    if ((*status = cop_out(sim)) != 0) {
      c->return_code = 1;
      return outcome::end_run;
    }
  }
  if (sim->plot_kind != 0) *status = copplot_sim(sim);
  return outcome::go_on;
}

// The current BY group: the host heads the group's output with its BY line
// and names it in the messages issued inside it; the FIT messages that name
// their group use the same text ("g=2 region=North").
void describe_group(copula_control* c) {
  c->by_text_length = 0;
  c->by_text[0] = '\0';
  if (c->by_count <= 0 || !c->input) return;
  const int32_t n = xbyline(c->input, c->by_text, static_cast<int32_t>(sizeof c->by_text));
  if (n <= 0) return;
  const int32_t room = static_cast<int32_t>(sizeof c->by_text) - 1;
  if (n > room) std::memcpy(c->by_text + room - 3, "...", 3);
  c->by_text_length = static_cast<int16_t>(std::min(n, room));
}

bool has_statistics(const copula_fit_record* fit) {
  if (fit->family == COPULA_T) return true;
  const bool archimedean = fit->family == COPULA_CLAYTON || fit->family == COPULA_GUMBEL ||
                           fit->family == COPULA_FRANK;
  return archimedean && fit->method == COPULA_MLE;
}

// One FIT statement in the current group.  *status gets the result of its
// last step; skip_rest is set when the group's later FITs are skipped.
outcome fit_group(copula_control* c, copula_fit_record* fit, int32_t* status, bool* skip_rest) {
  *skip_rest = true;
  if (fit->parameters_set_up != 1) {
    // A FIT whose parameters could not be made has nothing to fit with: it
    // stays not set up, is skipped in this group and tried again in the next.
    if ((*status = setupParms(fit)) != 0) return outcome::go_on;
    fit->parameters_set_up = 1;
  }
  fit->failed = 0;
  *status = coprdat(fit);
  // Every row excluded, or a constant variable: the FIT fails for this
  // group's data (its error is logged) and the group's other FITs still run.
  if (*status == COPULA_ALL_EXCLUDED || (*status == 0 && copconst(fit) != 0)) {
    ++fit->groups_failed;
    ++c->statement_errors;
    *status = 0;
    *skip_rest = false;
    return outcome::go_on;
  }
  if (*status != 0) {
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_GROUP_SKIPPED, c->input_library,
           static_cast<int>(c->input_member_length), c->input_member);
    return outcome::go_on;
  }
  const bool outcopula = c->outcopula_given && (fit->outcopula_requested || fit->outcopula);
  if (outcopula && fit->output_set_up != 1) {
    *status = cop_outest_setup(fit);
    fit->output_set_up = 1;
    if (*status != 0) {
      c->return_code = 1;
      return outcome::end_now;
    }
  }
  fit->failed = 0;
  fit->results.fitted = 0;
  if ((*status = copfit(c, fit)) != 0) {
    if (fit->failed) {
      // The FIT failed for this group's data: its error names it, and
      // nothing of it is printed or written; the rest of the run goes on.
      ++fit->groups_failed;
      ++c->statement_errors;
      *status = 0;
      *skip_rest = false;
      return outcome::go_on;
    }
    // Nothing sound to go on: the later groups go unfitted.
    c->return_code = 1;
    return outcome::end_run;
  }
  if (has_statistics(fit) && (*status = copstat(fit)) != 0) return outcome::go_on;
  if (c->print.print_enabled && (*status = copprnt(fit)) != 0) return outcome::go_on;
  if (outcopula && (*status = cop_outest(fit)) != 0) {
    c->return_code = 1;  // the data set misses this group's estimates
    return outcome::go_on;
  }
  if (fit->plot_kind != 0) *status = copplot_fit(fit);
  if (c->outpseudo_given && fit->outpseudo) {
    if ((*status = cop_outpseudo(fit)) != 0) {
      c->return_code = 1;
      return outcome::end_now;
    }
  }
  ++fit->groups_fitted;
  *status = 0;
  *skip_rest = false;
  return outcome::go_on;
}

// The data sets of a FIT that was fitted in no group hold nothing of it:
// the library keeps what it had.  One that failed everywhere has said so
// in each group; one whose groups were all skipped (too few rows in each)
// fails here, so that the step completes with errors.
void discard_failed_fits(copula_control* c) {
  for (copula_fit_record* fit = c->fit_head; fit; fit = fit->next) {
    if (fit->groups_fitted > 0) continue;
    if (fit->groups_failed == 0 && c->return_code == 0) {
      xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_NEVER_FITTED, static_cast<int>(fit->name_length),
             fit->name);
      ++c->statement_errors;
    }
    discard(&fit->outcopula);
    discard(&fit->outpseudo);
  }
}

// The BY groups of DATA=.
void run_groups(copula_control* c) {
  if (copbdat(c) != 0 || copopti(c) != 0) {
    c->return_code = 1;
    return;
  }
  if (c->outpseudo_given && cop_outpseudo_setup(c) != 0) {
    c->return_code = 1;
    return;
  }
  xbyrwnd(c->input, kFirstGroup);
  int32_t next = xbynext(c->input);
  if (next == XO_EOF && c->fit_head) {
    // An input data set without observations leaves every FIT unfitted: the
    // step fails with the messages of a group that has too few rows.
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_TOO_FEW, 0LL);
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_GROUP_SKIPPED, c->input_library,
           static_cast<int>(c->input_member_length), c->input_member);
    c->return_code = 1;
  }
  while (next == XO_OK) {
    qk_pool_params params{};
    c->group_pool = Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr,
                                                   "PROC COPULA");
    if (!c->group_pool) xexit(1016, 0);
    describe_group(c);
    int32_t status = 0;
    for (copula_fit_record* fit = c->fit_head; fit; fit = fit->next) {
      bool skip_rest = false;
      const outcome o = fit_group(c, fit, &status, &skip_rest);
      if (o == outcome::end_now) {
        release_group(c);
        return;
      }
      if (o == outcome::end_run) {
        clean_up(c);
        return;
      }
      if (skip_rest) break;
    }
    for (copula_sim_record* sim = c->sim_head; sim; sim = sim->next) {
      const outcome o = simulate(c, sim, &status);
      if (o == outcome::end_now) {
        release_group(c);
        return;
      }
      if (o == outcome::end_run) {
        clean_up(c);
        return;
      }
    }
    release_group(c);
    if (status == kReadError) break;
    next = xbynext(c->input);
  }
  // BY variables out of order (the host has said so) leave groups unread.
  if (next != XO_OK && next != XO_EOF) c->return_code = 1;
  // Rows that are all excluded everywhere leave nothing fitted, as an input
  // without observations does: the step fails.
  if (c->all_excluded_seen && !c->usable_seen) c->return_code = 1;
  discard_failed_fits(c);
  clean_up(c);
}

}  // namespace

extern "C" void coprun(copula_control* c) {
  if (!c->data_given) {
    for (copula_sim_record* sim = c->sim_head; sim; sim = sim->next) {
      int32_t status = 0;
      const outcome o = simulate(c, sim, &status);
      if (o == outcome::end_now) return;
      if (o == outcome::end_run) break;
    }
    clean_up(c);
    return;
  }
  run_groups(c);
  xbyline(nullptr, nullptr, 0);  // what follows belongs to no BY group
}
