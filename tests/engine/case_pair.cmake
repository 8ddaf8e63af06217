# Makes FOLDER anew with Page.html and page.html, two names that differ only in case, as a
# case-sensitive folder holds them: Wine folds case when a Windows program makes a file, so the
# Windows engine tests find the pair made here (TOVR_CASE_PAIR_FOLDER), and rewrite it.
file(REMOVE_RECURSE ${FOLDER})
file(WRITE ${FOLDER}/Page.html "AB upper\r\n")
file(WRITE ${FOLDER}/page.html "AB lower\r\n")
