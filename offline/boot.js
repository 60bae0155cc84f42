(() => {
  const status = document.getElementById('status');
  const detail = document.getElementById('detail');
  const retry = document.getElementById('retry');
  let pending = false;
  function offline() {
    document.title = 'QEL — 연결할 수 없습니다';
    status.textContent = 'QEL에 연결할 수 없습니다';
    detail.hidden = false;
    retry.hidden = false;
    pending = false;
  }

  async function connect() {
    const target = window.__QEL_BOOT__ ? window.__QEL_BOOT__.target : undefined;
    if (!target || navigator.onLine === false || pending) {
      if (!pending) offline();
      return;
    }
    pending = true;
    document.title = 'QEL — 연결 중';
    status.textContent = 'QEL에 연결하는 중…';
    detail.hidden = true;
    retry.hidden = true;
    const controller = new AbortController();
    setTimeout(() => controller.abort(), 8000);
    try {
      await fetch(new URL('/icon.svg', target), { mode: 'no-cors', cache: 'no-store', signal: controller.signal });
      location.replace(target);
    } catch {
      offline();
    }
  }
  retry.addEventListener('click', () => connect());
  window.addEventListener('online', () => connect());
  connect();
})();
