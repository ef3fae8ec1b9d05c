  // ---- start --------------------------------------------------------------------------------------

  if (location.pathname.indexOf('/web/login') >= 0) startLoginOverlay();

  if (document.readyState !== 'loading') firstHint();
  else document.addEventListener('DOMContentLoaded', firstHint);

  if (hostOnSuffix(location.hostname, HOST_SUFFIX)) {
    startTabWiring();
    connectivityWatch();
  }
// The end of the function that 10-rules.js opens.
})();
