(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var hostOnSuffix = Q.rules.hostOnSuffix, HOST_SUFFIX = Q.rules.HOST_SUFFIX;
  var startLoginOverlay = Q.login.startLoginOverlay, firstHint = Q.login.firstHint;
  var startTabWiring = Q.tabs.startTabWiring;
  var connectivityWatch = Q.connection.connectivityWatch;

  // ---- start --------------------------------------------------------------------------------------

  if (location.pathname.indexOf('/web/login') >= 0) startLoginOverlay();

  if (document.readyState !== 'loading') firstHint();
  else document.addEventListener('DOMContentLoaded', firstHint);

  if (hostOnSuffix(location.hostname, HOST_SUFFIX)) {
    startTabWiring();
    connectivityWatch();
  }
})(QEL_NS);
