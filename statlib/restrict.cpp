// The restriction context and the parser's action routine: restriction,
// test and bound items are collected as the host parser reads the
// statements.
//
// The actions run with the parser's current token, the one that follows the
// action in the statement, so an action that takes a name or a number stands
// right before it in the grammar.
#include <cstring>

#include "runtime/pools.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "statlib/restrict.h"
#include "zok/log.h"

namespace {

// new_context sets only pool, scratch and chained, so it relies on this zero fill to start every
// count, capacity, array pointer, level, side and statement marker at zero or null.
constexpr int kContextFlags = 0x2002;  // zero-filled
constexpr int kArrayFlags = 0x1002;    // zero-filled
// Capacity given to an array that has none yet; make_room then doubles it, so need 0 gives 4 and
// need 9 grows 4 to 8 to 16.
constexpr int kFirstItems = 4;

// A null pool is handled like a failed allocation: both end the run through xexit(1016, 0), so
// callers never receive null.
void* alloc_or_exit(host_pool* pool, int64_t size, int flags) {
  void* block = pool ? vmalcp_handler(pool, size, flags) : nullptr;
  if (!block) xexit(1016, 0);
  return block;
}

// Returns -1 when the action has no arguments or i is past argc, so every switch on it falls to
// its default and reports through cannot.
int arg(const xs_action* act, int i) { return act->args && i < act->argc ? act->args[i] : -1; }

// An action the grammar asks for that cannot mean anything here: a fault of
// the grammar, reported as the host reports its own.
int cannot(const xs_token* tok, const xs_action* act, const char* why) {
  // Token line and column are logged as 0 when there is no token; the error status returned here
  // goes back to the parser through zrestcu.
  xpmlog(129, 118, tok ? tok->line : 0, tok ? tok->column : 0, static_cast<int>(act->number),
         static_cast<int>(act->kind), why);
  return XS_STATUS_ERROR;
}

// Returns null, without exiting, when the pool is null or either allocation fails; begin_action
// turns that into an exit. With a proc block given, its restriction_context is replaced, so later
// calls of zrestcu reach this new context.
zrest_context* new_context(host_pool* pool, xs_action_fn chained, proc_block* pb) {
  if (!pool) return nullptr;
  auto* ctx = static_cast<zrest_context*>(vmalcp_handler(pool, sizeof(zrest_context), kContextFlags));
  if (!ctx) return nullptr;
  auto* scratch = static_cast<char*>(vmalcp_handler(pool, ZREST_NAME_MAX + 1, kContextFlags));
  if (!scratch) return nullptr;
  ctx->pool = pool;
  ctx->scratch.capacity = ZREST_NAME_MAX + 1;
  ctx->scratch.text = scratch;
  ctx->chained = chained;
  if (pb) pb->restriction_context = ctx;
  return ctx;
}

// Makes room for element `need` (0-based) of an array that starts with four
// elements and doubles.
void make_room(host_pool* pool, void** array, int32_t* capacity, int64_t need, int64_t size) {
  // Returns at once while need is inside the capacity; otherwise a new block of the doubled
  // capacity replaces the old one.
  if (need < *capacity) return;
  int64_t cap = *capacity > 0 ? *capacity : kFirstItems;
  while (cap <= need) cap *= 2;
  // Capacities are kept in int32_t, so a doubling past INT32_MAX ends the run.
  if (cap > INT32_MAX) xexit(1016, 0);
  void* grown = alloc_or_exit(pool, cap * size, kArrayFlags);
  if (*array) {
    // Only the old capacity's elements are copied; the rest of the new block keeps its zero fill.
    // The old block is freed, so any pointer taken from it before this call no longer points into
    // the array.
    std::memcpy(grown, *array, static_cast<size_t>(*capacity) * static_cast<size_t>(size));
    vmfree_handler(pool, *array, 0, 4);
  }
  *array = grown;
  *capacity = static_cast<int32_t>(cap);
}

// The element at bound_count is the one being built and is not counted yet; end_action or copy_lhs
// counts it. current_restriction and current_test work the same way with their own arrays.
zrest_bound* current_bound(zrest_context* ctx) {
  make_room(ctx->pool, reinterpret_cast<void**>(&ctx->bounds), &ctx->bound_capacity, ctx->bound_count,
            sizeof(zrest_bound));
  return &ctx->bounds[ctx->bound_count];
}

zrest_item* current_restriction(zrest_context* ctx) {
  make_room(ctx->pool, reinterpret_cast<void**>(&ctx->restrictions), &ctx->restriction_capacity,
            ctx->restriction_count, sizeof(zrest_item));
  return &ctx->restrictions[ctx->restriction_count];
}

zrest_item* current_test(zrest_context* ctx) {
  make_room(ctx->pool, reinterpret_cast<void**>(&ctx->tests), &ctx->test_capacity, ctx->test_count,
            sizeof(zrest_item));
  return &ctx->tests[ctx->test_count];
}

// The last sub-item of the current test.
zrest_item* current_subitem(zrest_context* ctx) {
  // Sub-items are chained on next by side_action cases 2 and 3 when a side of the test is already
  // taken; relations and new sides go to the last one.
  zrest_item* sub = current_test(ctx);
  while (sub->next) sub = sub->next;
  return sub;
}

zrest_term* new_term(zrest_context* ctx) {
  return static_cast<zrest_term*>(alloc_or_exit(ctx->pool, sizeof(zrest_term), kContextFlags));
}

// A node of kind 0 whose value is the token's number.
zrest_name* constant_node(zrest_context* ctx, const xs_token* tok) {
  // The number is read with xtoknum into its own pool block, and the node's value_ptr points at
  // it.
  auto* value = static_cast<double*>(alloc_or_exit(ctx->pool, sizeof(double), kContextFlags));
  *value = xtoknum(tok);
  zrest_name* node = tokname(tok, ctx);
  if (!node) return nullptr;
  node->kind = ZREST_CONSTANT;
  node->value_ptr = value;
  return node;
}

// Appends a term to the end of a side, starting it when empty.
zrest_term* start_term(zrest_context* ctx, zrest_term** side) {
  // Setting ctx->term makes this term the one that put_factor and the sign actions act on.
  zrest_term* t = new_term(ctx);
  if (!*side) {
    *side = t;
  } else {
    zrest_term* end = *side;
    while (end->next) end = end->next;
    end->next = t;
  }
  ctx->term = t;
  return t;
}

// Copies the statement's label (slot 1, when it holds a text) into a new item.
void take_labels(xs_parse_state* st, zrest_item* item) {
  // The statement comes from the parse state, else from the procedure's current statement; a label
  // is taken only when slot 1 has given == 2 and a text.
  const xs_statement* s = st->statement ? st->statement : (st->proc ? st->proc->current : nullptr);
  if (!s || !s->slots || s->slot_count < 2) return;
  const xs_option_slot& slot = s->slots[1];
  if (slot.given != 2 || !slot.text) return;
  const auto* text = static_cast<const char*>(slot.text);
  // The length is clamped to 0 .. ZREST_NAME_MAX; label2 gets the text at that length, label gets
  // it cut to the length wzstrip returns.
  int64_t len = slot.value.length;
  if (len < 0) len = 0;
  if (len > ZREST_NAME_MAX) len = ZREST_NAME_MAX;
  const zrest_text given{static_cast<int16_t>(len), static_cast<int16_t>(len), 0, const_cast<char*>(text)};
  zmv(&given, &item->label2);
  const int stripped = wzstrip(text, static_cast<int>(len));
  const zrest_text label{static_cast<int16_t>(stripped), static_cast<int16_t>(stripped), 0,
                         const_cast<char*>(text)};
  // A blank label leaves the item's label to the statement's second one.
  zmv(stripped > 0 ? &label : &given, &item->label);
}

// left_side stays 1 until a bound relation (relation_action 8 .. 11) sets it to 0, so operands
// before the relation go to the first list and later ones to the second; last_operand tells
// range_action which list was used last.
void append_operand(zrest_context* ctx, zrest_name* node) {
  zrest_bound* b = current_bound(ctx);
  const bool left = ctx->left_side == 1;
  zrestlst(left ? &b->first : &b->second, node, ctx);
  ctx->last_operand = left ? 1 : 2;
}

// Clearing the term makes a sign or factor action that comes before a new side begins report
// through cannot.
int begin_action(zrest_context* ctx, xs_parse_state* st, const xs_token* tok, const xs_action* act) {
  ctx->term = nullptr;
  switch (arg(act, 0)) {
    case 1:
    case 2: {
      zrest_item* item = arg(act, 0) == 1 ? current_restriction(ctx) : current_test(ctx);
      std::memset(item, 0, sizeof *item);
      item->level = ctx->level;
      take_labels(st, item);
      // statement is 1 for a restriction and 2 for a test; relation_action and side_action check
      // it to decide which item they change.
      ctx->statement = static_cast<uint8_t>(arg(act, 0));
      return 0;
    }
    case 3: {
      ctx->left_side = 1;
      zrest_bound* b = current_bound(ctx);
      std::memset(b, 0, sizeof *b);
      // ZREST_NONE marks a bound without a relation, which end_action case 3 treats as fatal.
      b->relation = ZREST_NONE;
      ctx->last_operand = 0;
      return 0;
    }
    case 4:
      ++ctx->level;
      // From level 2 on, each opening makes a new context and stores it in next, replacing the one
      // before; new_context also points the proc block at it.
      if (ctx->level >= 2) {
        zrest_context* nested = new_context(ctx->pool, ctx->chained, st->proc);
        if (!nested) xexit(1016, 0);
        ctx->next = nested;
      }
      return 0;
    default:
      return cannot(tok, act, "its restriction item is not known");
  }
}

int end_action(zrest_context* ctx, const xs_token* tok, const xs_action* act) {
  switch (arg(act, 0)) {
    case 1: {
      zrest_item* item = current_restriction(ctx);
      // A restriction with no second side is compared against the constant 0, a term whose first
      // factor is a constant node named "0".
      if (!item->second) {
        zrest_name* zero = restvard("0", 1, ctx);
        auto* value = static_cast<double*>(alloc_or_exit(ctx->pool, sizeof(double), kContextFlags));
        *value = 0.0;
        zero->kind = ZREST_CONSTANT;
        zero->value = 0.0;
        zero->value_ptr = value;
        zrest_term* t = new_term(ctx);
        t->factor1 = zero;
        item->second = t;
      }
      // The item is counted only here, so an unfinished restriction is overwritten by the next
      // begin_action case 1.
      ++ctx->restriction_count;
      ctx->statement = 0;
      return 0;
    }
    case 2:
      // current_test makes sure the element exists before the count includes it.
      current_test(ctx);
      ++ctx->test_count;
      ctx->statement = 0;
      return 0;
    case 3:
      if (current_bound(ctx)->relation == ZREST_NONE) {
        // A bound closed without a relation logs 720/155 and ends the run with status 3000.
        xpmlog(720, 155);
        xexit(3000, 0);
      }
      ++ctx->bound_count;
      ctx->last_operand = 0;
      return 0;
    default:
      return cannot(tok, act, "its restriction item is not known");
  }
}

// The node becomes the current term's first factor, or its second when the
// first is taken.
int put_factor(zrest_context* ctx, zrest_name* node, const xs_token* tok, const xs_action* act) {
  // A null node from tokname or constant_node is reported rather than stored.
  if (!node) return cannot(tok, act, "the token is not a name");
  zrest_term* t = ctx->term;
  if (!t) return cannot(tok, act, "no term has begun");
  if (!t->factor1) {
    t->factor1 = node;
  } else {
    t->factor2 = node;
  }
  return 0;
}

int relation_action(zrest_context* ctx, const xs_token* tok, const xs_action* act) {
  const int a = arg(act, 0);
  switch (a) {
    case 0:
    // Once the current term has a factor, a sign starts a new term linked on next; a second minus
    // on the same term turns the sign back, 0 to 1 to 0.
    case 1: {  // a sign: plus keeps the term's sign, minus turns it over
      zrest_term* t = ctx->term;
      if (!t) return cannot(tok, act, "no term has begun");
      if (t->factor1) {
        zrest_term* n = new_term(ctx);
        t->next = n;
        ctx->term = t = n;
      }
      if (a == 1) t->sign = t->sign ? 0 : 1;
      return 0;
    }
    case 3:
    case 4:
    case 5:
    case 6:
    case 7: {
      static constexpr int32_t codes[] = {ZREST_EQ, ZREST_LE, ZREST_GE, ZREST_LT, ZREST_GT};
      // Arguments 3 .. 7 map to ZREST_EQ, LE, GE, LT, GT; for example 5 gives codes[2], ZREST_GE.
      const int32_t code = codes[a - 3];
      // In a test the relation goes on the last sub-item, not on the test itself.
      if (ctx->statement == 2) {
        current_subitem(ctx)->relation = code;
        return 0;
      }
      if (ctx->statement != 1) return cannot(tok, act, "no restriction has begun");
      zrest_item* item = current_restriction(ctx);
      if (item->second) {
        // a = b = c: the next item begins with this one's second side.
        const zrest_item prev = *item;
        // The copy in prev is taken before the count moves, because current_restriction may
        // reallocate and leave item pointing at freed memory. For a = b = c this yields a = b and
        // then b = c, the new item sharing b's term list.
        ++ctx->restriction_count;
        item = current_restriction(ctx);
        std::memset(item, 0, sizeof *item);
        item->level = prev.level;
        item->label = prev.label;
        item->label2 = prev.label2;
        item->first = prev.second;
        ctx->term = nullptr;
      }
      item->relation = code;
      return 0;
    }
    case 8:
    case 9:
    case 10:
    case 11: {
      static constexpr int32_t codes[] = {ZREST_GE, ZREST_LE, ZREST_GT, ZREST_LT};
      // A second bound relation, as in a <= x <= b, first closes the current bound with copy_lhs,
      // whose new bound starts from the old right-hand operands.
      if (ctx->left_side == 0) copy_lhs(ctx);
      ctx->left_side = 0;
      current_bound(ctx)->relation = codes[a - 8];
      return 0;
    }
    default:
      return cannot(tok, act, "its relation is not known");
  }
}

int side_action(zrest_context* ctx, const xs_token* tok, const xs_action* act) {
  const int a = arg(act, 0);
  switch (a) {
    case 0:
    case 1: {
      if (ctx->statement != 1) return cannot(tok, act, "no restriction has begun");
      zrest_item* item = current_restriction(ctx);
      start_term(ctx, a == 0 ? &item->first : &item->second);
      return 0;
    }
    case 2:
    case 3: {
      if (ctx->statement != 2) return cannot(tok, act, "no test has begun");
      zrest_item* sub = current_subitem(ctx);
      zrest_term** side = a == 2 ? &sub->first : &sub->second;
      if (*side) {
        // The new sub-item comes zero-filled, so its next and other side are null and only its
        // level is copied.
        auto* further = static_cast<zrest_item*>(alloc_or_exit(ctx->pool, sizeof(zrest_item), kContextFlags));
        further->level = sub->level;
        sub->next = further;
        side = a == 2 ? &further->first : &further->second;
      }
      start_term(ctx, side);
      return 0;
    }
    case 4: {
      const int k = arg(act, 1);
      // k is limited to 0 .. 31 so that the shift stays inside the 32-bit flag word.
      if (k < 0 || k > 31) return cannot(tok, act, "its flag bit is out of range");
      current_test(ctx)->flags |= 1u << k;
      return 0;
    }
    case 5:
    case 6: {
      if (!tok) return cannot(tok, act, "there is no token");
      // The token's length is clamped to ZREST_NAME_MAX, and to 0 when it has no text; argument 5
      // names the current test, 6 the current restriction.
      const int len = tok->text && tok->length > 0 ? (tok->length < ZREST_NAME_MAX ? tok->length : ZREST_NAME_MAX) : 0;
      const zrest_text text{static_cast<int16_t>(len), static_cast<int16_t>(len), 0, const_cast<char*>(tok->text)};
      zrest_item* item = a == 5 ? current_test(ctx) : current_restriction(ctx);
      if (zmv(&text, &item->name2) != 0) xexit(1016, 0);
      return 0;
    }
    default:
      return cannot(tok, act, "its side is not known");
  }
}

int range_action(zrest_context* ctx, const xs_token* tok, const xs_action* act) {
  zrest_bound* b = current_bound(ctx);
  // The range starts at the last name appended to whichever list last_operand marks and ends at
  // the token's name.
  zrest_list* list = ctx->last_operand == 1 ? &b->first : ctx->last_operand == 2 ? &b->second : nullptr;
  if (!list || list->count == 0) return cannot(tok, act, "no name stands before the range");
  zrest_name* a = list->nodes[list->count - 1];
  zrest_name* last = tokname(tok, ctx);
  if (!last) return cannot(tok, act, "the token is not a name");
  // addindex results 2 and 3 log messages 117 and 118 with ZREST_RANGE_MAX and
  // ZREST_RANGE_NAME_MAX, any other nonzero result logs 116; each returns ZREST_RANGE_FAILED, not
  // the error status of cannot.
  switch (addindex(ctx, list, a, last)) {
    case 0:
      return 0;
    case 2:
      xpmlog(720, 117, static_cast<int>(a->name.length), a->name.text, static_cast<int>(last->name.length),
             last->name.text, ZREST_RANGE_MAX);
      return ZREST_RANGE_FAILED;
    case 3:
      xpmlog(720, 118, static_cast<int>(a->name.length), a->name.text, static_cast<int>(last->name.length),
             last->name.text, ZREST_RANGE_NAME_MAX);
      return ZREST_RANGE_FAILED;
    default:
      xpmlog(720, 116, static_cast<int>(a->name.length), a->name.text, static_cast<int>(last->name.length),
             last->name.text);
      return ZREST_RANGE_FAILED;
  }
}

}  // namespace

zrest_context* zrestsu(host_pool* pool, xs_action_fn chained) {
  const host_gcb* gcb = v_global_gcb_anchor;
  // Without a global anchor or current step there is no proc block, so the context is made but not
  // attached, and zrestcu reports that the procedure has no context.
  proc_block* pb = gcb && gcb->step ? gcb->step->proc_block : nullptr;
  return new_context(pool, chained, pb);
}

void copy_lhs(zrest_context* ctx) {
  if (!ctx) return;
  // The first call makes sure the bound at bound_count exists before it is counted; the second may
  // reallocate, so prev is read from the array only afterwards.
  current_bound(ctx);
  ++ctx->bound_count;
  zrest_bound* item = current_bound(ctx);  // may have moved the array
  const zrest_bound& prev = ctx->bounds[ctx->bound_count - 1];
  std::memset(item, 0, sizeof *item);
  item->relation = ZREST_NONE;
  for (int64_t i = 0; i < prev.second.count; ++i) zrestlst(&item->first, prev.second.nodes[i], ctx);
}

int zrestcu(xs_parse_state* st, const xs_token* tok, const xs_action* act) {
  if (!st || !act) return 0;
  proc_block* pb = st->proc;
  // Nothing is done, and 0 returned, while the procedure's parse status is nonzero or the state is
  // suppressed.
  if ((pb && pb->parse_status != 0) || st->suppress) return 0;
  auto* ctx = pb ? static_cast<zrest_context*>(pb->restriction_context) : nullptr;
  if (!ctx) return cannot(tok, act, "the procedure has no restriction context");
  // Kinds are read relative to action_base; 43 .. 47 read the token, so a missing token is
  // reported once here, while 41 and 42 run without one.
  const bool needs_token = act->kind - ctx->action_base >= 43 && act->kind - ctx->action_base <= 47;
  if (needs_token && !tok) return cannot(tok, act, "there is no token");

  switch (act->kind - ctx->action_base) {
    case 41:
      return begin_action(ctx, st, tok, act);
    case 42:
      return end_action(ctx, tok, act);
    case 43:
      if (arg(act, 0) == 1) return put_factor(ctx, tokname(tok, ctx), tok, act);
      if (arg(act, 0) == 2) {
        // The target named here gets its value later from a kind 44 action with argument 6, which
        // skips a null target.
        ctx->test_target = tokname(tok, ctx);
        return 0;
      }
      return cannot(tok, act, "its factor is not known");
    case 44:
      switch (arg(act, 0)) {
        case 4:
          return put_factor(ctx, constant_node(ctx, tok), tok, act);
        case 5: {
          zrest_name* node = constant_node(ctx, tok);
          if (!node) return cannot(tok, act, "the token is not a number");
          append_operand(ctx, node);
          return 0;
        }
        case 6:
          if (ctx->test_target) ctx->test_target->value = xtoknum(tok);
          return 0;
        default:
          return cannot(tok, act, "its number is not known");
      }
    case 45:
      return relation_action(ctx, tok, act);
    case 46:
      return side_action(ctx, tok, act);
    case 47:
      if (arg(act, 0) == 0) {
        zrest_name* node = tokname(tok, ctx);
        if (!node) return cannot(tok, act, "the token is not a name");
        append_operand(ctx, node);
        return 0;
      }
      if (arg(act, 0) == 1) return range_action(ctx, tok, act);
      return cannot(tok, act, "its name operand is not known");
    default:
      // Kinds outside 41 .. 47 go to the chained routine, whose status is returned unchanged.
      if (ctx->chained) return ctx->chained(st, tok, act);
      return cannot(tok, act, "no routine of the procedure carries it out");
  }
}
