#include "ZorvAI/Agents/ZorvAIOpenClawGatewayUILabeling.hpp"

namespace zorv {

const std::string& ZorvAIOpenClawGatewayUILabeling::javaScript() {
    static const std::string script = R"JS((function () {
  var pattern = /^Update available v([\d.]+)\s*\(running v([\d.]+)\)\s*$/i;
  function relabel(el) {
    var current = el.textContent || '';
    var match = current.trim().match(pattern);
    if (!match) return;
    var next = 'OpenClaw gateway update available \u2014 latest v' + match[1] +
      ' (running gateway v' + match[2] + ')';
    if (current !== next) el.textContent = next;
  }
  function scan(root) {
    if (!root) return;
    var found = [];
    try { found = root.querySelectorAll("body *, [role='status'], [role='alert']"); } catch (e) { found = []; }
    for (var i = 0; i < found.length; i++) {
      if (found[i].childElementCount === 0) relabel(found[i]);
    }
    if (root.nodeType === 1 && root.childElementCount === 0) relabel(root);
  }
  function schedule() { scan(document.body || document.documentElement); }
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', schedule, { once: true });
  } else {
    schedule();
  }
  new MutationObserver(schedule).observe(document.documentElement,
    { childList: true, subtree: true, characterData: true });
})();
)JS";
    return script;
}

}  // namespace zorv
