# The site's files beside its service worker: what the build puts in the
# site, what the worker keeps for playing offline and what the zip holds.
set(BITROT_WEB_PAGE_FILES index.html page.css page.js publish.js controls.js kept.js bitrot.js bitrot.wasm manifest.webmanifest bitrot.png
  runs.html runs.js runs.css)
