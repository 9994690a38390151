#ifndef QEL_SCHEDULER_PLANI_H_
#define QEL_SCHEDULER_PLANI_H_

namespace qel::scheduler {

// Maximum of active queues served in one pass.
inline constexpr int kMaxColas = 50;

// The scheduler loop; ends the process when the clock leaves the window.
[[noreturn]] void servicio_plani();

}  // namespace qel::scheduler

#endif  // QEL_SCHEDULER_PLANI_H_
